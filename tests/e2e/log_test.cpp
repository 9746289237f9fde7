/*
 * End-to-end checks of the tool's logging: where the log file goes, what it is named, the shape of
 * its lines, and how environment variables filter and style them. Most tests use run_mismatch, a
 * verify run that always fails, because it writes one INFO and one ERROR line and exits with
 * status 1. Messages come back through log_messages and are compared with beginnings, so lines
 * that end in a varying path or digest still compare exactly. Each test makes its own TempDir, so
 * no log file is shared between them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "log_internal.h"
#include "platform/clock.h"
#include "quoted_path.h"
#include "support/harness.h"

namespace quayline::test {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A nullopt value in the list stands for an unset variable; DefaultFolderBesideTheExecutable uses
// this to run with LOG_DIR unset.
RunOptions env_options(Env env) {
  RunOptions options;
  options.env = std::move(env);
  return options;
}

// The SHA-256 digest of "content".
constexpr const char* kContentDigest =
    "ed7002b439e9ac845f22357d822bac1444730fbdb6016d3ec9432297b9ec9f73";

// A verify run whose digest differs: an info line, then an error line, then status 1.
RunResult run_mismatch(const TempDir& dir, const fs::path& log_dir, Env env = {}) {
  // The file is rewritten on each call, so calling this twice in one folder is fine.
  write_file(dir / "app.asar", "content");
  return run_tool({"verify", "--path", arg(dir / "app.asar"), "--hash", "00"}, log_dir,
                  env_options(std::move(env)));
}

// The first entry is only the start of its line, because the quoted path follows it; compare these
// lines through beginnings.
const std::vector<std::string> kMismatchLines = {
    "INFO - Verifying file: ",
    std::string("ERROR - Hash verification failed: expected 00, got ") + kContentDigest,
};

// The log messages cut to the length of the expected beginnings.
std::vector<std::string> beginnings(const std::vector<std::string>& messages,
                                    const std::vector<std::string>& expected) {
  // A message past the end of expected is kept whole, and missing messages make the result
  // shorter, so any extra or missing line fails the comparison. For example, "INFO - Verifying
  // file: \"…/app.asar\"" is cut to its first 23 characters, "INFO - Verifying file: ".
  std::vector<std::string> out;
  for (std::size_t i = 0; i < messages.size(); ++i)
    out.push_back(i < expected.size() ? messages[i].substr(0, expected[i].size()) : messages[i]);
  return out;
}

std::string todays_log_name() {
  return log_file_name(platform::local_now());
}

TEST(LogFile, NameAndLineShape) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  fs::create_directory(logs);
  // The name is taken both before and after the run, so a run that crosses midnight still matches
  // one of the two.
  const std::string before = todays_log_name();
  const RunResult result = run_mismatch(dir, logs);
  const std::string after = todays_log_name();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Hash verification failed\n");

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(logs))
    files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == before || files[0] == after) << files[0];

  const std::string text = read_log(logs);
  const std::regex line_shape(
      R"(\[(\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2}\.\d{3}\] \[quayline\] (INFO|ERROR) - [^\r\n]*\n)");
  // Removing every well-shaped line must leave nothing; any leftover text is a malformed line or a
  // missing newline.
  EXPECT_EQ(std::regex_replace(text, line_shape, ""), "") << text;
  EXPECT_EQ(beginnings(log_messages(logs), kMismatchLines), kMismatchLines);

  // The stamp's date is the file's date, there with leading zeros.
  std::smatch first;
  ASSERT_TRUE(std::regex_search(text, first, line_shape)) << text;
  // stoi drops the leading zeros, so a month written "03" in the stamp appears as "3" in the file
  // name.
  const std::string named = "quayline-" + std::to_string(std::stoi(first[1])) + "-" +
                            std::to_string(std::stoi(first[2])) + "-" +
                            std::to_string(std::stoi(first[3])) + ".log";
  EXPECT_TRUE(named == before || named == after) << named;
}

TEST(LogFile, RunsAppendToTheDaysFile) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  // The line written before the runs must survive both of them, which shows that the file is
  // appended to and not truncated: 1 + 2 × 2 = 5 messages.
  write_file(logs / todays_log_name(), "an earlier line\n");
  run_mismatch(dir, logs);
  run_mismatch(dir, logs);
  const std::vector<std::string> messages = log_messages(logs);
  ASSERT_EQ(messages.size(), 5u) << read_log(logs);
  EXPECT_EQ(messages[0], "an earlier line");
  std::vector<std::string> expected = {"an earlier line"};
  for (int run = 0; run < 2; ++run)
    expected.insert(expected.end(), kMismatchLines.begin(), kMismatchLines.end());
  EXPECT_EQ(beginnings(messages, expected), expected);
}

TEST(LogFile, LevelFilterAndStyle) {
  struct Case {
    std::optional<std::string> filter;
    std::optional<std::string> style;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> error_only = {kMismatchLines[1]};
  // A nullopt filter or style leaves that variable unset. "info/failed" keeps only the error line,
  // because only that line contains "failed". In "quayline=error,info" the tool's own target
  // setting wins over the general level.
  const Case cases[] = {
      {std::nullopt, std::nullopt, kMismatchLines},
      {"error", std::nullopt, error_only},
      {"off", std::nullopt, {}},
      {"warn,quayline=info", std::nullopt, kMismatchLines},
      {"info/failed", std::nullopt, error_only},
      {"quayline=error,info", std::nullopt, error_only},
      {std::nullopt, "always", kMismatchLines},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    const RunResult result =
        run_mismatch(dir, logs, {{"QUAYLINE_LOG", c.filter}, {"QUAYLINE_LOG_STYLE", c.style}});
    const std::string shown = c.filter.value_or("(unset)") + " " + c.style.value_or("(unset)");
    EXPECT_EQ(result.exit_code, 1) << shown;
    EXPECT_EQ(result.err, "Error: Hash verification failed\n") << shown;
    EXPECT_TRUE(fs::exists(logs / todays_log_name())) << shown;
    EXPECT_EQ(beginnings(log_messages(logs), c.lines), c.lines) << shown;
    // Even with the "always" style, the file never gets ANSI escape codes.
    EXPECT_EQ(read_log(logs).find('\x1b'), std::string::npos) << shown;
  }
}

TEST(LogFile, MalformedFilterWarnsOnStandardError) {
  TempDir dir;
  const RunResult result =
      run_tool({"--version"}, dir.path(), env_options({{"QUAYLINE_LOG", "quayline=loud/a/b"}}));
  // A bad spec does not stop the run: the version is still printed and the exit status stays 0.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "quayline 0.1.0\n");
  EXPECT_EQ(result.err,
            "warning: invalid logging spec 'quayline=loud/a/b', ignoring it (too many '/'s)\n");

  const RunResult level =
      run_tool({"--version"}, dir.path(), env_options({{"QUAYLINE_LOG", "info,quayline=loud"}}));
  // Here the spec is only partly bad, so the warning names just the rejected level and not the
  // whole spec.
  EXPECT_EQ(level.err, "warning: invalid logging spec 'loud', ignoring it\n");
}

// LOG_DIR is used as it is: a missing folder is not made, and the lines go to standard error,
// where only errors pass unless the filter says otherwise.
TEST(LogFile, MissingLogDirFallsBackToStandardError) {
  TempDir dir;
  const fs::path missing = dir / "missing" / "logs";
  // The fallback lines use a different stamp, with a "T" and a "Z", and put the level before the
  // target, so they cannot be confused with file lines.
  const std::regex fallback_error(
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z ERROR quayline\] Hash verification failed: expected 00, got [0-9a-f]{64}\n)"
      R"(Error: Hash verification failed\n)");
  const RunResult result = run_mismatch(dir, missing);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(std::regex_match(result.err, fallback_error)) << result.err;
  EXPECT_FALSE(fs::exists(dir / "missing"));

  const RunResult verbose =
      run_mismatch(dir, missing, {{"QUAYLINE_LOG", "info"}, {"QUAYLINE_LOG_STYLE", "never"}});
  EXPECT_EQ(verbose.exit_code, 1);
  // The default filter lets only errors through on standard error, so the INFO line shows up only
  // when QUAYLINE_LOG asks for it. "INFO" is padded to the width of "ERROR".
  EXPECT_TRUE(std::regex_search(
      verbose.err, std::regex(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z INFO  quayline\] )"
                              R"(Verifying file: )")))
      << verbose.err;
  EXPECT_EQ(verbose.err.find('\x1b'), std::string::npos);

  const RunResult coloured = run_mismatch(dir, missing, {{"QUAYLINE_LOG_STYLE", "always"}});
  // With the "always" style, the level on standard error is wrapped in red colour codes.
  EXPECT_NE(coloured.err.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured.err;
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Without LOG_DIR the log goes to "logs" beside the executable, made when missing, and not to
// the current directory.
TEST(LogFile, DefaultFolderBesideTheExecutable) {
  TempDir dir;
  // The tool is copied into its own "bin" folder, so the default "logs" folder is expected at a
  // known place, apart from the current directory.
  const fs::path tool_copy = dir / "bin" / tool_path().filename();
  fs::create_directories(tool_copy.parent_path());
  fs::copy_file(tool_path(), tool_copy);
  const fs::path cwd = dir / "cwd";
  fs::create_directories(cwd);
  write_file(dir / "app.asar", "content");
  // LOG_DIR is unset on purpose, so that the tool falls back to its default folder.
  RunOptions options = env_options({{"LOG_DIR", std::nullopt}});
  options.cwd = cwd;
  const RunResult result =
      run_program(tool_copy, {"verify", "--path", arg(dir / "app.asar"), "--hash", "00"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Hash verification failed\n");
  const fs::path logs = dir / "bin" / "logs";
  EXPECT_TRUE(fs::exists(logs / todays_log_name()));
  EXPECT_EQ(beginnings(log_messages(logs), kMismatchLines), kMismatchLines);
  EXPECT_TRUE(fs::is_empty(cwd));
}

// A LOG_DIR that is not valid Unicode counts as unset.
TEST(LogFile, LogDirThatIsNotTextIsIgnored) {
  TempDir dir;
  const fs::path tool_copy = dir / tool_path().filename();
  fs::copy_file(tool_path(), tool_copy);
  // A byte outside UTF-8; on Windows (WTF-8 here) an unpaired surrogate.
  const std::string not_text = sizeof(fs::path::value_type) == 1 ? "\xff" : "\xed\xa0\x80";
  // "other" exists, so if the tool took the unreadable value as a path, lines could land near it;
  // the check below expects them in the default folder beside the copy instead.
  fs::create_directories(dir / "other");
  const RunResult result = run_program(tool_copy, {"--version"},
                                       env_options({{"LOG_DIR", arg(dir / "other") + not_text}}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(fs::exists(dir / "logs" / todays_log_name()));
}

// LOG_DIR is used unchanged: a relative value is relative to the current directory.
TEST(LogFile, RelativeLogDir) {
  TempDir dir;
  fs::create_directories(dir / "cwd" / "rel");
  RunOptions options = env_options({{"LOG_DIR", "rel"}});
  options.cwd = dir / "cwd";
  write_file(dir / "app.asar", "content");
  // The lines are expected in cwd/rel, so the LOG_DIR given in the options wins over the folder
  // passed to run_tool.
  run_tool({"verify", "--path", arg(dir / "app.asar"), "--hash", "00"}, dir.path(), options);
  EXPECT_EQ(beginnings(log_messages(dir / "cwd" / "rel"), kMismatchLines), kMismatchLines);
}

// A path travels from the command line into the tool's messages exactly as it was passed, and
// shows there as a quoted path.
TEST(LogFile, PathsShowQuotedAsPassed) {
  TempDir dir;
  // Two-byte path characters mark Windows, which picks both the separator and the invalid-text
  // case.
  const bool wide = sizeof(fs::path::value_type) == 2;
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"it's \"x\"", "it\\'s \\\"x\\\""},
      {"tab\there", "tab\\there"},
      {"two\\\\back", "two\\\\\\\\back"},  // two backslashes show four
      {"e\xcc\x81 \xc3\xa9", "e\\u{301} \xc3\xa9"},
      // An unpaired surrogate on Windows (WTF-8 here), a byte outside UTF-8 elsewhere.
      {wide ? "lone\xed\xa0\x80" : "byte\xff", wide ? "lone\\u{d800}" : "byte\\xff"},
  };
  for (const Case& c : cases) {
    const std::string path = arg(dir.path()) + (wide ? "\\" : "/") + c.name;
    TempDir logs;
    // The path does not exist, but the verifying line is still logged first, which is all this
    // test reads.
    run_tool({"verify", "--path", path, "--hash", "00"}, logs.path());
    const std::vector<std::string> messages = log_messages(logs.path());
    ASSERT_FALSE(messages.empty()) << c.shown;
    const std::string expected =
        "INFO - Verifying file: " + quote_path(platform::path_from_arg(path));
    EXPECT_EQ(messages[0], expected);
    // The last characters, up to the closing quote, must equal the shown form. For example, a tab
    // becomes "\t", and a combining mark is escaped while a precomposed letter is kept as it is.
    EXPECT_EQ(messages[0].substr(messages[0].size() - c.shown.size() - 1), c.shown + "\"")
        << messages[0];
  }
}

}  // namespace
}  // namespace quayline::test
