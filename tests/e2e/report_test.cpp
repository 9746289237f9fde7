/*
 * Runs the tool as a child process with a verify that must fail because its file is absent, then
 * checks the shape of the error report. The report goes only to standard error, starts with
 * "Error: ", ends in exactly one line feed and stays out of the log. Two environment variables
 * decide whether a backtrace section follows it. A last test checks that exit statuses stay 1, 0
 * and 2 when the child has no standard handles.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace quayline::test {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Wraps an environment list in otherwise default options; the cases below pass nullopt for a
// variable they label "(unset)".
RunOptions env_options(Env env) {
  RunOptions options;
  options.env = std::move(env);
  return options;
}

// A run that fails: verify of a file that is not there.
RunResult run_failing(const TempDir& dir, Env env) {
  return run_tool({"verify", "--path", arg(dir / "missing.asar"), "--hash", "00"}, dir.path(),
                  env_options(std::move(env)));
}

TEST(ErrorReportRun, FailingRunReportsOnStandardErrorOnly) {
  TempDir dir;
  const RunResult result = run_failing(
      dir, {{"QUAYLINE_BACKTRACE", std::nullopt}, {"QUAYLINE_LIB_BACKTRACE", std::nullopt}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
  ASSERT_GE(result.err.size(), 2u);
  EXPECT_EQ(result.err.back(), '\n');
  // The character before the final line feed must not be another line feed, so the report never
  // ends in a blank line.
  EXPECT_NE(result.err[result.err.size() - 2], '\n') << result.err;
  EXPECT_EQ(result.err.find("Stack backtrace:"), std::string::npos) << result.err;
  // The report never reaches the log.
  EXPECT_EQ(read_log(dir.path()).find("Error: "), std::string::npos);
}

TEST(ErrorReportRun, BacktraceSwitches) {
  struct Case {
    std::optional<std::string> library;
    std::optional<std::string> general;
    bool backtrace;
  };
  // Read row by row: the library switch, when set, decides alone ("0" beats a general "1", and "1"
  // beats a general "0"). Otherwise the general switch turns the backtrace on for "1" and "full",
  // and off for "0" or unset.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "1", true},
      {std::nullopt, "full", true},
      {std::nullopt, "0", false},
      {"0", "1", false},  // the library switch is consulted first
      {"1", "0", true},
      {"1", std::nullopt, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const RunResult result = run_failing(
        dir, {{"QUAYLINE_LIB_BACKTRACE", c.library}, {"QUAYLINE_BACKTRACE", c.general}});
    const std::string shown = c.library.value_or("(unset)") + " " + c.general.value_or("(unset)");
    EXPECT_EQ(result.exit_code, 1) << shown;
    const auto at = result.err.find("\n\nStack backtrace:\n");
    EXPECT_EQ(at != std::string::npos, c.backtrace) << shown << "\n" << result.err;
    if (at != std::string::npos) {
      // The listing follows, without trailing blanks, then one line feed ends the report.
      EXPECT_GT(result.err.size(), at + 19) << result.err;
      EXPECT_EQ(result.err.back(), '\n');
      EXPECT_NE(result.err[result.err.size() - 2], '\n');
      EXPECT_NE(result.err[result.err.size() - 2], ' ');
    }
  }
}

// Without standard handles the answers and the report are lost, and the status is unchanged.
TEST(ErrorReportRun, NoStandardHandles) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Expected statuses: 1 for the failing verify, 0 for the version, and 2 both for an unknown
  // command and for no arguments at all.
  const Case cases[] = {
      {{"verify", "--path", arg(dir / "missing.asar"), "--hash", "00"}, 1},
      {{"--version"}, 0},
      {{"bogus"}, 2},
      {{}, 2},
  };
  RunOptions options;
  options.no_std_handles = true;
  for (const Case& c : cases) {
    const RunResult result = run_tool(c.args, dir.path(), options);
    EXPECT_EQ(result.exit_code, c.status) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace quayline::test
