#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_terms.h"
#include "platform/env.h"

namespace quayline {
namespace {

// The arguments are main's, byte for byte: no file of the system is read for them.
TEST(CommandLineArgs, AreTheArgumentsMainReceived) {
  if (native_path_style == PathStyle::Windows)
    GTEST_SKIP() << "the Windows build splits its own command line";
  const char* const argv[] = {"/opt/app/quayline", "delete", "--path", "",
                              "caf\xC3\xA9 \xFF",  nullptr};
  EXPECT_EQ(
      platform::command_line_args(5, argv),
      (std::vector<std::string>{"/opt/app/quayline", "delete", "--path", "", "caf\xC3\xA9 \xFF"}));
  EXPECT_EQ(platform::command_line_args(0, argv), std::vector<std::string>{});
}

}  // namespace
}  // namespace quayline
