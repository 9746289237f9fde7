/*
 * End-to-end tests for the tool's replace command. Each test runs the tool as a separate process
 * against a temporary folder holding app/app.asar, a source new.asar and a logs folder. It then
 * checks the exit code, stderr, the files left on disk and the logged messages. The fixture's
 * SetUp lays down the files, replace() builds the command line, and success_lines() gives the log
 * of a normal run, which tests extend or trim. Tests that need share locks or a per-process
 * file-size limit skip themselves where the platform lacks them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quoted_path.h"
#include "support/harness.h"
#include "support/read_share_hold.h"

namespace quayline::test {
namespace {

// Formats a path the way the tool prints it, so expected log and error lines can be built from
// fs::path values.
std::string q(const fs::path& path) {
  return quote_path(path);
}

// Appends the platform's preferred separator to the argument form, so "…/app" becomes "…/app/" on
// POSIX or "…\app" plus a backslash on Windows; the tool must still treat it as the folder.
std::string with_trailing_separator(const fs::path& path) {
  return arg(path) + static_cast<char>(fs::path::preferred_separator);
}

class ReplaceTest : public ::testing::Test {
 protected:
  // Every test starts with a logs folder, an archive holding "old archive" and a source holding
  // "new archive", but no backup; tests that need an earlier backup write one.
  void SetUp() override {
    fs::create_directories(logs);
    write_file(archive, "old archive");
    write_file(source, "new archive");
  }

  // The fixture source always comes first; extra options follow it, and run carries settings such
  // as cwd or a file-size limit through to run_tool.
  RunResult replace(std::vector<std::string> options, RunOptions run = {}) {
    std::vector<std::string> args = {"replace", "--source", arg(source)};
    args.insert(args.end(), options.begin(), options.end());
    return run_tool(args, logs, run);
  }

  // Empties the logs folder so log_messages sees only the next run; tests that loop over cases
  // call this each time round.
  void clear_log() {
    for (const auto& entry : fs::directory_iterator(logs))
      fs::remove(entry.path());
  }

  // Takes the path by value so += leaves the caller's path alone: "app/app.asar" gives
  // "app/app.asar.bak".
  static fs::path backup_of(fs::path archive_path) { return archive_path += ".bak"; }

  // Expected log of a run that backs up and replaces, in order; callers insert retry lines at
  // index 3, before the final success line, or pop that line off. shown_archive is the path as
  // printed, e.g. "./app.asar" when no target is given.
  std::vector<std::string> success_lines(const fs::path& shown_archive, bool direct) const {
    return {direct ? "INFO - Target path is app.asar file, using it directly"
                   : "INFO - Target path is directory, joining app.asar",
            "INFO - Replacing asar file: " + q(shown_archive),
            "INFO - Created backup at: " + q(backup_of(shown_archive)),
            "INFO - Asar files replaced successfully"};
  }

  // Members initialise in declaration order, so dir must stay first: every path below is built
  // from it.
  TempDir dir;
  fs::path logs = dir / "logs";
  fs::path app = dir / "app";
  fs::path archive = app / "app.asar";
  fs::path backup = app / "app.asar.bak";
  fs::path source = dir / "new.asar";
};

TEST_F(ReplaceTest, TargetForms) {
  struct Case {
    const char* what;
    std::optional<std::string> target;  // none: no --target, run inside the app folder
    bool direct;
    fs::path shown_archive;
  };
  // With no target the tool is run from inside app and reports the archive relative to the current
  // folder, as ./app.asar.
  const Case cases[] = {
      {"no target", std::nullopt, false, fs::path(".") / "app.asar"},
      {"folder", arg(app), false, app / "app.asar"},
      {"folder with a trailing separator", with_trailing_separator(app), false, app / "app.asar"},
      {"the archive itself", arg(archive), true, archive},
  };
  // Each case restores the archive, drops the backup and clears the log, so one case's results
  // cannot satisfy the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(archive, "old archive");
    fs::remove(backup);
    clear_log();
    RunOptions run;
    std::vector<std::string> options;
    if (c.target) {
      options = {"--target", *c.target};
    } else {
      run.cwd = app;
    }
    const RunResult result = replace(options, run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(archive), "new archive");
    EXPECT_EQ(read_file(backup), "old archive");
    // Without --delete-source the source is left as it was.
    EXPECT_EQ(read_file(source), "new archive");
    EXPECT_EQ(log_messages(logs), success_lines(c.shown_archive, c.direct));
  }
}

// Only an argument whose name is exactly app.asar is used directly. A differently cased name,
// another .asar file or a missing path is treated as a folder and gets app.asar joined to it,
// which does not exist.
TEST_F(ReplaceTest, TargetsThatDoNotNameTheArchiveAreJoinedAndFail) {
  write_file(app / "other.asar", "another file");
  const fs::path uppercase = app / "APP.ASAR";
  const fs::path cases[] = {uppercase, app / "other.asar", dir / "missing"};
  for (const fs::path& target : cases) {
    SCOPED_TRACE(arg(target));
    clear_log();
    const RunResult result = replace({"--target", arg(target)});
    EXPECT_EQ(result.exit_code, 1);
    // The error quotes the joined path, e.g. ".../APP.ASAR/app.asar", not the argument as given.
    EXPECT_EQ(result.err, "Error: No app.asar file found at: " + q(target / "app.asar") + "\n");
    EXPECT_EQ(log_messages(logs),
              std::vector<std::string>{"INFO - Target path is directory, joining app.asar"});
    EXPECT_EQ(read_file(archive), "old archive");
    EXPECT_FALSE(fs::exists(backup));
  }
}

// The source check runs before the target is even examined: no log line is written, whether the
// target exists or not.
TEST_F(ReplaceTest, MissingSourceIsReportedBeforeAnythingElse) {
  fs::remove(source);
  for (const fs::path& target : {app, dir / "missing"}) {
    const RunResult result = replace({"--target", arg(target)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: Source asar file does not exist: " + q(source) + "\n");
    EXPECT_EQ(log_messages(logs), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(archive), "old archive");
  EXPECT_FALSE(fs::exists(backup));
}

// With --skip-backup an existing backup is kept and the "Created backup" line is absent. A later
// run with backups on overwrites it with whatever the archive then holds.
TEST_F(ReplaceTest, AnEarlierBackupIsReplacedUnlessSkipped) {
  write_file(backup, "older archive");
  ASSERT_EQ(replace({"--target", arg(app), "--skip-backup"}).exit_code, 0);
  EXPECT_EQ(read_file(backup), "older archive");
  EXPECT_EQ(read_file(archive), "new archive");
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Target path is directory, joining app.asar",
                                      "INFO - Replacing asar file: " + q(archive),
                                      "INFO - Asar files replaced successfully"}));

  write_file(source, "newer archive");
  ASSERT_EQ(replace({"--target", arg(app)}).exit_code, 0);
  EXPECT_EQ(read_file(backup), "new archive");
  EXPECT_EQ(read_file(archive), "newer archive");
}

TEST_F(ReplaceTest, DeletesTheSourceOnRequest) {
  // The deletion lines follow the success line, so deletion happens only after the replacement has
  // finished.
  const RunResult result = replace({"--target", arg(app), "--delete-source"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_file(archive), "new archive");
  std::vector<std::string> expected = success_lines(archive, false);
  expected.push_back("INFO - Deleting source file: " + q(source));
  expected.push_back("INFO - Source file deleted successfully");
  EXPECT_EQ(log_messages(logs), expected);
}

TEST_F(ReplaceTest, AFailedSourceDeletionIsOnlyAWarning) {
  // A source that can be read but not deleted: on Windows one that this process holds open
  // without sharing deletion; on Linux the tool's own executable through /proc, which no one
  // may unlink.
  ReadShareHold holder(source);
  // On share-lock platforms the fixture source is used, kept open by holder; otherwise the source
  // is swapped for a path that cannot be unlinked.
  fs::path undeletable = source;
  if (platform_has_share_locks()) {
    ASSERT_TRUE(holder.held());
  } else if (fs::exists("/proc/self/exe")) {
    undeletable = "/proc/self/exe";
  } else {
    GTEST_SKIP() << "no file here can be read but not deleted";
  }
  // run_tool is called directly because the source may not be the fixture's.
  const RunResult result = run_tool(
      {"replace", "--source", arg(undeletable), "--target", arg(app), "--delete-source"}, logs);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::exists(undeletable));
  // On Linux the archive receives an executable's bytes, not "new archive", so the check is only
  // that it changed.
  EXPECT_NE(read_file(archive), "old archive");
  const std::vector<std::string> lines = log_messages(logs);
  // Seven lines: the four success lines, then the deletion notice at index 4, the error at 5 and
  // the warning at 6.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "INFO - Deleting source file: " + q(undeletable));
  EXPECT_TRUE(lines[5].starts_with("ERROR - Failed to delete source file: ")) << lines[5];
  EXPECT_NE(lines[5].find("(os error "), std::string::npos) << lines[5];
  EXPECT_EQ(lines[6],
            "INFO - Warning: Source file deletion failed, but replacement was successful");
}

TEST_F(ReplaceTest, AFailedReplacementKeepsTheSource) {
  // A folder as source passes the existence test and then fails to copy.
  fs::remove(source);
  fs::create_directories(source);
  // --skip-backup makes the source copy the first copy to fail; --delete-source must then be
  // ignored.
  const RunResult result = replace({"--target", arg(app), "--delete-source", "--skip-backup"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  EXPECT_TRUE(fs::is_directory(source));
  EXPECT_EQ(read_file(archive), "old archive");
}

TEST_F(ReplaceTest, RefusesASourceThatIsTheArchiveOrItsBackup) {
  // A real backup lets every case also check that the backup was not touched.
  write_file(backup, "older archive");
  struct Case {
    fs::path source;
    std::string message;
  };
  // The last case spells the backup path with "./" in it, so the tool must match paths, not
  // strings.
  const Case cases[] = {
      {archive, "Source asar file is the app.asar file it would replace: "},
      {backup, "Source asar file is the backup that replacing would overwrite: "},
      {app / "." / "app.asar.bak",
       "Source asar file is the backup that replacing would overwrite: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(arg(c.source));
    clear_log();
    const RunResult result =
        run_tool({"replace", "--source", arg(c.source), "--target", arg(app)}, logs);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: " + c.message + q(c.source) + "\n");
    EXPECT_EQ(log_messages(logs),
              std::vector<std::string>{"INFO - Target path is directory, joining app.asar"});
    EXPECT_EQ(read_file(archive), "old archive");
    EXPECT_EQ(read_file(backup), "older archive");
  }
  // Without a backup step, the backup is an ordinary source: a manual restore.
  const RunResult result =
      run_tool({"replace", "--source", arg(backup), "--target", arg(app), "--skip-backup"}, logs);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(archive), "older archive");
}

// One retry line per attempt left, counting down from `from` to `to` inclusive: (10, 9) gives "(10
// left)" then "(9 left)", and (10, 1) gives ten lines.
std::vector<std::string> retry_lines(const fs::path& archive, int from, int to) {
  std::vector<std::string> lines;
  for (int n = from; n >= to; --n) {
    lines.push_back("INFO - File " + q(archive) + " is locked, retrying... (" + std::to_string(n) +
                    " left)");
  }
  return lines;
}

TEST_F(ReplaceTest, WaitsForAnArchiveHeldOpenBriefly) {
  if (!platform_has_share_locks())
    GTEST_SKIP() << "this platform does not lock files that another process holds open";
  ReadShareHold holder(archive);
  ASSERT_TRUE(holder.held());
  // The archive is let go once the tool has announced its second retry, during the sleep
  // before it: the third attempt succeeds.
  std::thread releaser([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_log(logs).find("(9 left)") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    holder.release();
  });
  const RunResult result = replace({"--target", arg(app)});
  // Joined before any assertion so the thread never outlives holder.
  releaser.join();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(archive), "new archive");
  EXPECT_EQ(read_file(backup), "old archive");

  std::vector<std::string> expected = success_lines(archive, false);
  const auto retries = retry_lines(archive, 10, 9);
  // Retries land after "Created backup": the backup copy succeeded, and only writing the archive
  // met the lock.
  expected.insert(expected.begin() + 3, retries.begin(), retries.end());
  EXPECT_EQ(log_messages(logs), expected);
}

TEST_F(ReplaceTest, GivesUpOnAnArchiveHeldOpenForGood) {
  if (!platform_has_share_locks())
    GTEST_SKIP() << "this platform does not lock files that another process holds open";
  ReadShareHold holder(archive);
  ASSERT_TRUE(holder.held());
  const auto started = std::chrono::steady_clock::now();
  const RunResult result = replace({"--target", arg(app), "--delete-source"});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  // 32 is the Windows sharing-violation error code, reported once every retry is spent.
  EXPECT_NE(result.err.find("(os error 32)"), std::string::npos) << result.err;
  // Only a lower bound, so a slow machine still passes.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(read_file(backup), "old archive");
  EXPECT_EQ(read_file(archive), "old archive");
  // A failed replacement keeps the source despite --delete-source.
  EXPECT_TRUE(fs::exists(source));

  std::vector<std::string> expected = success_lines(archive, false);
  // The success line is dropped, and ten retry lines follow "Created backup" with no line for the
  // final failure; the error goes to stderr only.
  expected.pop_back();
  const auto retries = retry_lines(archive, 10, 1);
  expected.insert(expected.end(), retries.begin(), retries.end());
  EXPECT_EQ(log_messages(logs), expected);
}

TEST_F(ReplaceTest, RetriesWhenAccessIsDenied) {
  if (!platform_has_share_locks())
    GTEST_SKIP() << "only Windows refuses a copy onto a folder with access denied";
  // A folder named app.asar passes the existence test; copying a file onto it is refused with
  // access denied, which counts as a lock.
  fs::remove(archive);
  fs::create_directories(archive);
  const RunResult result = replace({"--target", arg(app), "--skip-backup"});
  EXPECT_EQ(result.exit_code, 1);
  // 5 is the Windows access-denied error code; the ten retry lines show it is handled as a lock.
  EXPECT_NE(result.err.find("(os error 5)"), std::string::npos) << result.err;
  std::vector<std::string> expected = {"INFO - Target path is directory, joining app.asar",
                                       "INFO - Replacing asar file: " + q(archive)};
  const auto retries = retry_lines(archive, 10, 1);
  expected.insert(expected.end(), retries.begin(), retries.end());
  EXPECT_EQ(log_messages(logs), expected);
  EXPECT_TRUE(fs::is_directory(archive));
}

// A disk that fills up during the backup copy, made here by a file-size limit: the copy stops
// part-way. Nothing may stand at the backup's name afterwards, or a rollback, the next step of
// a caller whose update failed, would copy the cut-off backup over the intact archive.
TEST_F(ReplaceTest, ABackupCopyThatStopsPartWayLeavesNoBackup) {
  if (!posix_run_limits_available())
    GTEST_SKIP() << "no file-size limit for a process here";
  // 300 KiB, well over the 64 KiB limit below, so the backup copy is cut off part-way.
  const std::string whole(300 * 1024, 'a');
  write_file(archive, whole);
  write_file(backup, "earlier backup");
  RunOptions run;
  run.file_size_limit = 64 * 1024;
  const RunResult result = replace({"--target", arg(app)}, run);
  EXPECT_EQ(result.exit_code, 1);
  // 27 is the Linux "file too large" errno raised when the size limit is hit.
  EXPECT_NE(result.err.find("(os error 27)"), std::string::npos) << result.err;
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Target path is directory, joining app.asar",
                                      "INFO - Replacing asar file: " + q(archive)}));
  // symlink_status does not follow links, so even a dangling link left at the backup's name would
  // count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
  // EXPECT_TRUE on == keeps a failure from printing both 300 KiB strings.
  EXPECT_TRUE(read_file(archive) == whole);
  EXPECT_EQ(read_file(source), "new archive");

  // Having no backup, rollback must refuse and leave the archive whole.
  const RunResult rollback = run_tool({"rollback", "--target", arg(app)}, logs);
  EXPECT_EQ(rollback.exit_code, 1);
  EXPECT_EQ(rollback.err, "Error: No backup files found in the application directory\n");
  EXPECT_TRUE(read_file(archive) == whole)
      << "the archive holds " << read_file(archive).size() << " bytes of " << whole.size();
}

}  // namespace
}  // namespace quayline::test
