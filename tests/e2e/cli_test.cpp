/*
 * Runs the built tool as a child process and checks its exit statuses, which stream carries each
 * answer, the version text, the log file that parser answers leave, argument passing without
 * /proc, and the resources of the Windows executable. Each test passes run_tool a temporary
 * directory of its own. Status 0 goes with output on standard output only, and status 2 with
 * output on standard error only, for parse errors and a missing subcommand alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_terms.h"
#include "quoted_path.h"
#include "support/exe_resources.h"
#include "support/harness.h"

namespace quayline::test {
namespace {

struct Expected {
  std::vector<std::string> args;
  int status;
  bool on_stdout;  // the answer on standard output, else on standard error
};

TEST(CommandLineRun, StatusesAndStreams) {
  TempDir dir;
  const RunResult help = run_tool({"--help"}, dir.path());
  ASSERT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("A tool for updating Electron asar files"), std::string::npos);
  EXPECT_NE(help.out.find("replace-from7z"), std::string::npos);

  // Each case gives the arguments, the expected status and the stream that must carry the answer.
  // The rejected cases include an unknown or wrongly cased subcommand, a repeated or empty option,
  // an option written with "=true", a negative delay, a delay one past the 64-bit maximum and an
  // extra positional argument.
  const Expected cases[] = {
      {{}, 2, false},
      {{"--"}, 2, false},
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"replace", "--help"}, 0, true},
      {{"help", "replace"}, 0, true},
      {{"help"}, 0, true},
      {{"bogus"}, 2, false},
      {{"Replace", "--source", "a"}, 2, false},
      {{"replace"}, 2, false},
      {{"restart"}, 2, false},
      {{"replace", "--source", "a", "-V"}, 2, false},
      {{"replace", "--source", "a", "--restart=true"}, 2, false},
      {{"replace", "--source", "a", "--source", "b"}, 2, false},
      {{"replace", "--source", ""}, 2, false},
      {{"replace", "--source", "a", "--restart-delay", "-1"}, 2, false},
      {{"replace", "--source", "a", "--restart-delay", "18446744073709551616"}, 2, false},
      {{"verify", "--path", "a", "--hash", "00", "extra"}, 2, false},
      {{"help", "bogus"}, 2, false},
  };
  for (const Expected& c : cases) {
    const RunResult result = run_tool(c.args, dir.path());
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_code, c.status) << shown;
    // out.empty() must equal !on_stdout, so a standard-output case fails when standard output is
    // empty, and a standard-error case fails when anything reaches standard output.
    EXPECT_EQ(result.out.empty(), !c.on_stdout) << shown << "\n" << result.out;
    EXPECT_EQ(result.err.empty(), c.on_stdout) << shown << "\n" << result.err;
  }

  // Without a subcommand the help is the answer, on standard error.
  EXPECT_EQ(run_tool({}, dir.path()).err, help.out);
  EXPECT_EQ(run_tool({"--"}, dir.path()).err, help.out);
  EXPECT_EQ(run_tool({"help", "replace"}, dir.path()).out,
            run_tool({"replace", "--help"}, dir.path()).out);
}

TEST(CommandLineRun, Version) {
  TempDir dir;
  for (const char* flag : {"--version", "-V"}) {
    const RunResult result = run_tool({flag}, dir.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "quayline 0.1.0\n");
    EXPECT_EQ(result.err, "");
  }
}

// The parser's answers come after the log set-up: the day's log file exists, and stays empty.
TEST(CommandLineRun, AnswersLeaveAnEmptyLogFile) {
  TempDir dir;
  // Three parser answers in one directory: help, an unknown subcommand and no arguments at all.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"bogus"}, {}}) {
    run_tool(args, dir.path());
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".log");
    EXPECT_EQ(fs::file_size(entry.path()), 0u);
  }
  // A single file means all three runs wrote to the same day's log, and a size of 0 means no
  // answer was logged.
  EXPECT_EQ(files, 1);
}

// The Windows executable asks for no elevation, declares Windows 7 to 11 and names itself in
// its version record.
// In a chroot or a container without procfs the arguments still arrive: they are main's own.
TEST(CommandLineRun, ArgumentsArriveWithoutProcfs) {
  if (native_path_style == PathStyle::Windows)
    GTEST_SKIP() << "the Windows build splits its own command line";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime reads its options and checks for leaks through /proc";
#endif
  const fs::path unshare = "/usr/bin/unshare";
  // A mount namespace of its own, as the root of a user namespace of its own, so that no
  // privilege is needed, with an empty file system over /proc.
  const std::string hide_proc = "mount -t tmpfs none /proc && test ! -e /proc/self && exec \"$@\"";
  // The probe runs /bin/true under the same set-up first, so a system that forbids unprivileged
  // namespaces skips the test rather than failing it.
  if (!fs::exists(unshare) ||
      run_program(unshare, {"-rm", "/bin/sh", "-c", hide_proc, "sh", "/bin/true"}).exit_code != 0) {
    GTEST_SKIP() << "no mount namespace of its own for a test here";
  }
  TempDir dir;
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  const fs::path file = dir / "file";
  write_file(file, "f");
  RunOptions run;
  run.env.emplace_back("LOG_DIR", arg(logs));
  // The tool runs under the tmpfs that hides /proc, with its log directory set through LOG_DIR; it
  // must delete the file and log exactly two lines.
  const RunResult result = run_program(
      unshare,
      {"-rm", "/bin/sh", "-c", hide_proc, "sh", arg(tool_path()), "delete", "--path", arg(file)},
      run);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Deleting file: " + quote_path(file),
                                      "INFO - File deleted successfully: " + quote_path(file)}));
}

TEST(Executable, CarriesManifestAndVersionRecord) {
  const auto resources = read_exe_resources(tool_path());
  // Without resources, a build with one-byte path characters skips the test; with wider path
  // characters they must be present.
  if (!resources && sizeof(fs::path::value_type) == 1)
    GTEST_SKIP() << "only Windows executables carry resources";
  ASSERT_TRUE(resources.has_value());
  EXPECT_NE(resources->manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(resources->manifest.find("uiAccess=\"false\""), std::string::npos);
  for (const char* windows : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
                              "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
                              "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
                              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  // 10 and 11
    EXPECT_NE(resources->manifest.find(windows), std::string::npos) << windows;
  EXPECT_EQ(resources->file_version, "0.1.0.0");
  for (const char* text : {"ProductName", "quayline", "ProductVersion", "0.1.0", "FileDescription",
                           "A tool for updating Electron asar files"}) {
    // The version record's strings are searched for in their UTF-16 little-endian form.
    EXPECT_NE(resources->version_record.find(utf16le(text)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quayline::test
