/*
 * Checks that --version prints the tool's name and version on standard output and exits with 0.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

namespace quayline::test {
namespace {

TEST(Smoke, VersionGoesToStandardOutput) {
  TempDir dir;
  const RunResult result = run_tool({"--version"}, dir.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "quayline 0.1.0\n");
}

}  // namespace
}  // namespace quayline::test
