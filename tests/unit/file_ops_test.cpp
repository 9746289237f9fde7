/*
 * Exercises the file operations and their logging. with_lock_retry reruns an operation while its
 * error counts as a lock. copy_dir_recursive merges a tree into a destination. remove_old_files
 * deletes from a target each path that a reference tree names. restore_from_backup clears the
 * target and then copies the backup in. move_dir_contents renames each top-level entry and falls
 * back to a copy. LogCapture collects the exact log lines, and RecordedRetrySleeps records the
 * pauses the retries ask for. Tests that need sharing locks or symbolic links skip on systems that
 * lack them.
 */
#include "file_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "quoted_path.h"
#include "support/harness.h"
#include "support/links.h"
#include "support/log_capture.h"
#include "support/read_only_removal.h"

namespace quayline {
namespace {

using std::chrono::milliseconds;
using test::LogCapture;
using test::read_file;
using test::RecordedRetrySleeps;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Builds the expected retry lines, counting down from `from` to `to` inclusive. For example,
// ("Path ", x, 10, 8) gives three lines ending "(10 left)", "(9 left)" and "(8 left)". The word is
// the caller's prefix, followed directly by the quoted path.
std::vector<std::string> retry_lines(const std::string& word, const Path& path, int from, int to) {
  std::vector<std::string> lines;
  for (int n = from; n >= to; --n) {
    lines.push_back("INFO - " + word + quote_path(path) + " is locked, retrying... (" +
                    std::to_string(n) + " left)");
  }
  return lines;
}

// ---- The lock test and the retry ----

TEST(LockRetry, WhichErrorsCountAsLocks) {
  // Only FileLocked and PermissionDenied count as locks, so an access-denied answer is retried
  // like a held file. Every other kind, including NotFound and AlreadyExists, is not.
  const struct {
    ErrorKind kind;
    bool locked;
  } cases[] = {
      {ErrorKind::FileLocked, true},    {ErrorKind::PermissionDenied, true},
      {ErrorKind::NotFound, false},     {ErrorKind::DirectoryNotEmpty, false},
      {ErrorKind::InvalidInput, false}, {ErrorKind::AlreadyExists, false},
      {ErrorKind::Other, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_file_locked(make_error("failure", c.kind)), c.locked) << static_cast<int>(c.kind);
}

// Eleven attempts means the first try plus ten retries. Each retry is preceded by one log line,
// counting from "10 left" down to "1 left", and one 500 ms pause. The eleventh failure is returned
// without a line or a pause.
TEST(LockRetry, AnOperationThatStaysLockedRunsElevenTimes) {
  LogCapture log;
  RecordedRetrySleeps sleeps;
  int attempts = 0;
  const Status result = with_lock_retry("File ", Path("C:") / "app" / "app.asar", [&] {
    ++attempts;
    return Status(make_error("attempt " + std::to_string(attempts), ErrorKind::FileLocked));
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(attempts, 11);
  // The eleventh failure ends the rule, lock or not, with that attempt's error.
  EXPECT_EQ(result.error().message, "attempt 11");
  EXPECT_EQ(log.lines(), retry_lines("File ", Path("C:") / "app" / "app.asar", 10, 1));
  EXPECT_EQ(sleeps.sleeps(), std::vector<milliseconds>(10, milliseconds(500)));
}

// A lock on the first attempt and success on the second gives exactly one "(10 left)" line and one
// 500 ms pause.
TEST(LockRetry, OneLockThenSuccessLogsOneLine) {
  LogCapture log;
  RecordedRetrySleeps sleeps;
  int attempts = 0;
  const Status result = with_lock_retry("Path ", Path("target"), [&] {
    return ++attempts == 1 ? Status(make_error("denied", ErrorKind::PermissionDenied)) : success();
  });
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(log.lines(), retry_lines("Path ", Path("target"), 10, 10));
  EXPECT_EQ(sleeps.sleeps(), std::vector<milliseconds>{milliseconds(500)});
}

// A non-lock error is returned after a single attempt with its kind unchanged. A first-try success
// also returns at once. Neither case logs a line or asks for a pause.
TEST(LockRetry, OtherFailuresEndAtOnceAndSuccessIsSilent) {
  LogCapture log;
  RecordedRetrySleeps sleeps;
  for (ErrorKind kind : {ErrorKind::NotFound, ErrorKind::DirectoryNotEmpty, ErrorKind::Other}) {
    int attempts = 0;
    const Status result = with_lock_retry("File ", Path("x"), [&] {
      ++attempts;
      return Status(make_error("no", kind));
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(attempts, 1);
  }
  int attempts = 0;
  EXPECT_TRUE(with_lock_retry("File ", Path("x"), [&] {
                ++attempts;
                return success();
              }).ok());
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(sleeps.sleeps().empty());
}

// Attempts one to three fail as locked and log "10", "9" and "8 left". The fourth attempt fails
// with NotFound, which is returned at once with its own message and no further retry.
TEST(LockRetry, ALaterFailureOfAnotherKindEndsWithThatError) {
  LogCapture log;
  RecordedRetrySleeps sleeps;
  int attempts = 0;
  const Status result = with_lock_retry("Path ", Path("x"), [&] {
    ++attempts;
    if (attempts < 4)
      return Status(make_error("locked", ErrorKind::FileLocked));
    return Status(make_error("gone", ErrorKind::NotFound));
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "gone");
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(log.lines(), retry_lines("Path ", Path("x"), 10, 8));
}

// The retry count is not carried between calls. Each of the two runs needs two retries and logs
// "10 left" then "9 left", so the expected lines are that pair twice.
TEST(LockRetry, EachRunStartsWithTenRetries) {
  LogCapture log;
  RecordedRetrySleeps sleeps;
  for (int run = 0; run < 2; ++run) {
    int attempts = 0;
    (void)with_lock_retry("File ", Path("x"), [&] {
      return ++attempts < 3 ? Status(make_error("locked", ErrorKind::FileLocked)) : success();
    });
  }
  std::vector<std::string> expected = retry_lines("File ", Path("x"), 10, 9);
  const auto again = retry_lines("File ", Path("x"), 10, 9);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(log.lines(), expected);
}

// ---- copy_dir_recursive ----

TEST(CopyDirRecursive, MergesIntoAnExistingDestination) {
  // Merge rules: a source file replaces the destination file of the same name, files only in the
  // destination stay, nested and empty source folders are created, and the source itself is
  // untouched. No log line is written when nothing is locked.
  TempDir dir;
  const Path source = dir / "source";
  const Path destination = dir / "destination";
  write_file(source / "same", "new");
  write_file(source / "only-source", "new");
  write_file(source / "shared" / "inner", "new inner");
  write_file(source / "shared" / "deeper" / "leaf", "leaf");
  fs::create_directories(source / "empty");
  write_file(destination / "same", "old");
  write_file(destination / "only-destination", "old");
  write_file(destination / "shared" / "kept", "kept");
  write_file(destination / "shared" / "inner", "old inner");

  LogCapture log;
  ASSERT_TRUE(copy_dir_recursive(source, destination).ok());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(read_file(destination / "same"), "new");
  EXPECT_EQ(read_file(destination / "only-source"), "new");
  EXPECT_EQ(read_file(destination / "only-destination"), "old");
  EXPECT_EQ(read_file(destination / "shared" / "inner"), "new inner");
  EXPECT_EQ(read_file(destination / "shared" / "kept"), "kept");
  EXPECT_EQ(read_file(destination / "shared" / "deeper" / "leaf"), "leaf");
  EXPECT_TRUE(fs::is_directory(destination / "empty"));
  EXPECT_EQ(read_file(source / "same"), "new");
}

TEST(CopyDirRecursive, CreatesAMissingDestinationWithItsParents) {
  // A destination that does not exist is created together with every missing parent, even when the
  // source is empty.
  TempDir dir;
  fs::create_directories(dir / "empty-source");
  const Path destination = dir / "a" / "b" / "destination";
  LogCapture log;
  ASSERT_TRUE(copy_dir_recursive(dir / "empty-source", destination).ok());
  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_TRUE(log.lines().empty());
}

// The destination folder already exists when the source listing fails. The error is the bare
// NotFound from the system, with no causes wrapped around it.
TEST(CopyDirRecursive, AMissingSourceFailsAfterTheDestinationIsMade) {
  TempDir dir;
  const Status result = copy_dir_recursive(dir / "missing", dir / "destination");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::NotFound);
  EXPECT_TRUE(result.error().causes.empty());
  EXPECT_TRUE(fs::is_directory(dir / "destination"));
}

// With an empty source nothing needs writing, so a file in the destination's place passes. Once
// the source holds a file, the copy fails and the destination file's content is unchanged.
TEST(CopyDirRecursive, ADestinationThatIsAFileIsUsedAsItIs) {
  TempDir dir;
  write_file(dir / "destination", "a file");
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(copy_dir_recursive(dir / "empty", dir / "destination").ok());

  write_file(dir / "source" / "file", "x");
  RecordedRetrySleeps sleeps;
  const Status result = copy_dir_recursive(dir / "source", dir / "destination");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(read_file(dir / "destination"), "a file");
}

// No RecordedRetrySleeps is set up here, so the retries pause for real. A lock released after
// about 1200 ms ends within the ten retries. Only the locked destination file is retried, and its
// new content is written once the lock goes.
TEST(CopyDirRecursive, ALockedDestinationFileIsRetriedUntilReleased) {
  if (!test::platform_has_share_locks())
    GTEST_SKIP() << "this system has no sharing modes that lock a file";
  TempDir dir;
  write_file(dir / "source" / "a", "new a");
  write_file(dir / "source" / "held", "new held");
  write_file(dir / "destination" / "held", "old held");
  LogCapture log;
  {
    test::ShareLock lock(dir / "destination" / "held");
    ASSERT_TRUE(lock.held());
    lock.release_after(1200);
    const Status result = copy_dir_recursive(dir / "source", dir / "destination");
    ASSERT_TRUE(result.ok()) << result.error().message;
  }
  EXPECT_EQ(read_file(dir / "destination" / "held"), "new held");
  EXPECT_EQ(read_file(dir / "destination" / "a"), "new a");
  // The destination path is shown, never the source. About 1.2 s of lock is two or three
  // retries; a loaded machine may take more, but the lock is gone before the retries are.
  ASSERT_GE(log.lines().size(), 2u);
  ASSERT_LE(log.lines().size(), 10u);
  // The first line always says "10 left", so n lines end at 11 - n. For example, three lines run
  // 10, 9, 8.
  const auto expected = retry_lines("File ", dir / "destination" / "held", 10,
                                    11 - static_cast<int>(log.lines().size()));
  EXPECT_EQ(log.lines(), expected);
}

TEST(CopyDirRecursive, ALinkToAFolderIsCopiedAsAFile) {
  if (!test::symlinks_usable())
    GTEST_SKIP() << "symbolic links are only tested on Linux: Wine makes none";
  TempDir dir;
  write_file(dir / "outside" / "file", "x");
  write_file(dir / "source" / "file-target", "through the link");
  fs::create_directory_symlink(dir / "outside", dir / "source" / "folder-link");
  fs::create_symlink(dir / "source" / "file-target", dir / "source" / "file-link");

  RecordedRetrySleeps sleeps;
  const Status result = copy_dir_recursive(dir / "source", dir / "destination");
  // The folder link goes to the file copy, which cannot copy a folder: that ends the copy.
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(fs::exists(dir / "destination" / "folder-link" / "file"));
  EXPECT_TRUE(sleeps.sleeps().empty());

  // With the folder link gone, the file link is followed. The destination gets a regular file
  // holding the target's text, not a link.
  fs::remove(dir / "source" / "folder-link");
  ASSERT_TRUE(copy_dir_recursive(dir / "source", dir / "destination").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "destination" / "file-link"));
  EXPECT_EQ(read_file(dir / "destination" / "file-link"), "through the link");
}

// ---- remove_old_files ----

TEST(RemoveOldFiles, RemovesWhatTheReferenceNamesAndKeepsFoldersThatHoldOtherFiles) {
  // Each file the reference names is removed from the target. A folder left empty by this is
  // removed too, as "resources" and "gone" are. "locales" still holds de.pak and stays.
  // "not-in-target" is simply skipped, and the reference is not touched.
  TempDir dir;
  const Path reference = dir / "reference";
  const Path target = dir / "target";
  write_file(reference / "app.asar", "new");
  write_file(reference / "locales" / "en.pak", "new");
  write_file(reference / "resources" / "only-reference", "new");
  write_file(reference / "gone" / "file", "new");
  write_file(reference / "not-in-target", "new");
  write_file(target / "app.asar", "old");
  write_file(target / "locales" / "en.pak", "old");
  write_file(target / "locales" / "de.pak", "user's");
  write_file(target / "resources" / "only-reference", "old");
  write_file(target / "gone" / "file", "old");
  write_file(target / "unrelated", "stays");

  LogCapture log;
  RecordedRetrySleeps sleeps;
  ASSERT_TRUE(remove_old_files(reference, target).ok());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(fs::exists(target / "app.asar"));
  EXPECT_FALSE(fs::exists(target / "locales" / "en.pak"));
  EXPECT_EQ(read_file(target / "locales" / "de.pak"), "user's");
  EXPECT_FALSE(fs::exists(target / "resources"));
  EXPECT_FALSE(fs::exists(target / "gone"));
  EXPECT_EQ(read_file(target / "unrelated"), "stays");
  EXPECT_TRUE(fs::exists(reference / "app.asar"));
}

TEST(RemoveOldFiles, QuietCases) {
  // Each call has nothing to remove: the reference is empty, names paths the target lacks, is a
  // file, or the target folder is missing. Every call succeeds without a log line.
  TempDir dir;
  write_file(dir / "target" / "file", "stays");
  fs::create_directories(dir / "empty");
  write_file(dir / "elsewhere" / "other" / "x", "x");
  write_file(dir / "reference-file", "x");
  LogCapture log;
  EXPECT_TRUE(remove_old_files(dir / "empty", dir / "target").ok());
  EXPECT_TRUE(remove_old_files(dir / "elsewhere", dir / "target").ok());
  // A reference that is a file has nothing below it.
  EXPECT_TRUE(remove_old_files(dir / "reference-file", dir / "target").ok());
  // A missing target folder: every path is missing.
  EXPECT_TRUE(remove_old_files(dir / "elsewhere", dir / "missing").ok());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(read_file(dir / "target" / "file"), "stays");
}

// The failure text starts with "IO error for operation on" and the missing path, and carries one
// cause. rfind(prefix, 0) == 0 tests the start of the message. Nothing in the target is removed.
TEST(RemoveOldFiles, AMissingReferenceFailsWithTheWalkError) {
  TempDir dir;
  write_file(dir / "target" / "file", "stays");
  LogCapture log;
  const Status result = remove_old_files(dir / "missing", dir / "target");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(
      result.error().message.rfind(
          "IO error for operation on " + platform::path_to_utf8_lossy(dir / "missing") + ": ", 0),
      0u)
      << result.error().message;
  EXPECT_EQ(result.error().causes.size(), 1u);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(fs::exists(dir / "target" / "file"));
}

// Where the system has no deletion that ignores the read-only mark, the removal answers access
// denied, which counts as a lock: ten retries, then the failure.
TEST(RemoveOldFiles, AReadOnlyTargetFileIsRemovedWhereTheSystemCan) {
  // The write bits are cleared from the file in the target only. On a system that cannot remove
  // it, the error has os_code 5. The expected log is ten "Path " retry lines, then one ERROR line
  // ending in that error's message, and the file remains.
  TempDir dir;
  write_file(dir / "reference" / "file", "x");
  write_file(dir / "target" / "file", "x");
  fs::permissions(dir / "target" / "file",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = remove_old_files(dir / "reference", dir / "target");
  if (test::system_removes_read_only_files()) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(fs::exists(dir / "target" / "file"));
    EXPECT_TRUE(log.lines().empty());
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().os_code, 5) << result.error().message;
  std::vector<std::string> expected = retry_lines("Path ", dir / "target" / "file", 10, 1);
  expected.push_back("ERROR - Failed to delete " + quote_path(dir / "target" / "file") + ": " +
                     result.error().message);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(sleeps.sleeps().size(), 10u);
  EXPECT_TRUE(fs::exists(dir / "target" / "file"));
}

// The reference has a folder where the target has a file. The removal fails without counting as a
// lock, so it logs a single ERROR line with no retries. The target file keeps its content, and
// "first", absent from the target, causes nothing.
TEST(RemoveOldFiles, AReferenceFolderWhoseTargetIsAFileFails) {
  TempDir dir;
  write_file(dir / "reference" / "first", "x");
  fs::create_directories(dir / "reference" / "thing");
  write_file(dir / "target" / "thing", "a file");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = remove_old_files(dir / "reference", dir / "target");
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(is_file_locked(result.error()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR - Failed to delete " +
                                                  quote_path(dir / "target" / "thing") + ": " +
                                                  result.error().message});
  EXPECT_TRUE(sleeps.sleeps().empty());
  EXPECT_EQ(read_file(dir / "target" / "thing"), "a file");
}

TEST(RemoveOldFiles, AReferenceFileWhoseTargetIsAFolderFails) {
  TempDir dir;
  write_file(dir / "reference" / "thing", "x");
  write_file(dir / "target" / "thing" / "inside", "x");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = remove_old_files(dir / "reference", dir / "target");
  ASSERT_FALSE(result.ok());
  // Windows answers access denied for a folder given to the file removal, which counts as a
  // lock; POSIX answers "is a directory" at once.
  std::vector<std::string> expected;
  // Retry lines are expected only when the error counts as a lock; the ERROR line is expected
  // either way.
  if (is_file_locked(result.error()))
    expected = retry_lines("Path ", dir / "target" / "thing", 10, 1);
  expected.push_back("ERROR - Failed to delete " + quote_path(dir / "target" / "thing") + ": " +
                     result.error().message);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(sleeps.sleeps().size(), is_file_locked(result.error()) ? 10u : 0u);
  EXPECT_TRUE(fs::exists(dir / "target" / "thing" / "inside"));
}

// The lock is held for the whole removal and no RecordedRetrySleeps is set up, so all ten retries
// pause for real before the ERROR line. The file is still there after the lock is released.
TEST(RemoveOldFiles, ALockedTargetFileGivesPathLinesThenFailure) {
  if (!test::platform_has_share_locks())
    GTEST_SKIP() << "this system has no sharing modes that lock a file";
  TempDir dir;
  write_file(dir / "reference" / "held", "x");
  write_file(dir / "target" / "held", "x");
  LogCapture log;
  test::ShareLock lock(dir / "target" / "held");
  ASSERT_TRUE(lock.held());
  const Status result = remove_old_files(dir / "reference", dir / "target");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is_file_locked(result.error()));
  std::vector<std::string> expected = retry_lines("Path ", dir / "target" / "held", 10, 1);
  expected.push_back("ERROR - Failed to delete " + quote_path(dir / "target" / "held") + ": " +
                     result.error().message);
  EXPECT_EQ(log.lines(), expected);
  lock.release();
  EXPECT_TRUE(fs::exists(dir / "target" / "held"));
}

// A link in the reference leads the target entry of the same name to the file removal. That
// deletes the target link itself, while the folder it points to and that folder's file stay.
TEST(RemoveOldFiles, LinksInTheReferenceGetTheFileRemoval) {
  if (!test::symlinks_usable())
    GTEST_SKIP() << "symbolic links are only tested on Linux: Wine makes none";
  TempDir dir;
  write_file(dir / "outside" / "inner", "x");
  fs::create_directories(dir / "reference");
  fs::create_directory_symlink(dir / "outside", dir / "reference" / "folder-link");
  // The target holds a link of the same name: removed as a link, its folder stays.
  fs::create_directories(dir / "target");
  fs::create_directory_symlink(dir / "outside", dir / "target" / "folder-link");
  ASSERT_TRUE(remove_old_files(dir / "reference", dir / "target").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "target" / "folder-link"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "inner"));

  // A real folder at the target path gets the file removal too, which fails.
  write_file(dir / "target" / "folder-link" / "file", "x");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  EXPECT_FALSE(remove_old_files(dir / "reference", dir / "target").ok());
  EXPECT_TRUE(fs::exists(dir / "target" / "folder-link" / "file"));
}

// ---- restore_from_backup ----

TEST(RestoreFromBackup, ClearsThenCopiesAndKeepsFilesTheBackupLacks) {
  // The backup folder sits inside the target. The target's files that the backup names are
  // replaced with the backup's content, and "added", which the backup lacks, stays. A success logs
  // exactly two lines: the start line naming the backup, then the completion line.
  TempDir dir;
  const Path backup = dir / "target" / ".backup-20240101-120000";
  const Path target = dir / "target";
  write_file(backup / "app.asar", "good");
  write_file(backup / "resources" / "a", "good a");
  write_file(target / "app.asar", "broken");
  write_file(target / "resources" / "a", "broken a");
  write_file(target / "resources" / "added", "added by the update");
  LogCapture log;
  ASSERT_TRUE(restore_from_backup(backup, target).ok());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"INFO - Restoring from backup: " + quote_path(backup),
                                      "INFO - Restore completed successfully"}));
  EXPECT_EQ(read_file(target / "app.asar"), "good");
  EXPECT_EQ(read_file(target / "resources" / "a"), "good a");
  EXPECT_EQ(read_file(target / "resources" / "added"), "added by the update");
}

// A missing target, with its parents, is created by the copy step. The log still has just the two
// lines.
TEST(RestoreFromBackup, AMissingTargetIsCreatedAndFilled) {
  TempDir dir;
  write_file(dir / "backup" / "app.asar", "good");
  write_file(dir / "backup" / "sub" / "file", "good");
  const Path target = dir / "a" / "b" / "target";
  LogCapture log;
  ASSERT_TRUE(restore_from_backup(dir / "backup", target).ok());
  EXPECT_EQ(read_file(target / "app.asar"), "good");
  EXPECT_EQ(read_file(target / "sub" / "file"), "good");
  EXPECT_EQ(log.lines().size(), 2u);
}

// The clearing fails and is logged, but the copy still runs and fails with NotFound. That gives
// exactly two lines, with no completion line, and the target file is untouched.
TEST(RestoreFromBackup, AMissingBackupLogsTheClearFailureAndFailsInTheCopy) {
  TempDir dir;
  write_file(dir / "target" / "file", "stays");
  LogCapture log;
  const Status result = restore_from_backup(dir / "missing", dir / "target");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::NotFound);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "INFO - Restoring from backup: " + quote_path(dir / "missing"));
  // The walk's own error, then the copy's listing error (they may differ in their codes).
  const std::string cleared = "ERROR - Failed to clear corrupted files during restore: ";
  EXPECT_EQ(log.lines()[1].rfind(cleared + "IO error for operation on " +
                                     platform::path_to_utf8_lossy(dir / "missing") + ": ",
                                 0),
            0u)
      << log.lines()[1];
  EXPECT_EQ(read_file(dir / "target" / "file"), "stays");
}

TEST(RestoreFromBackup, AFailedClearingDoesNotStopTheCopy) {
  TempDir dir;
  // The backup names a folder where the target has a file: the clearing fails there, and the
  // copy then fails on the same path.
  write_file(dir / "backup" / "a-file", "good");
  write_file(dir / "backup" / "thing" / "inside", "good");
  write_file(dir / "target" / "thing", "a file");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = restore_from_backup(dir / "backup", dir / "target");
  ASSERT_FALSE(result.ok());
  ASSERT_GE(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0], "INFO - Restoring from backup: " + quote_path(dir / "backup"));
  const std::string failed =
      "ERROR - Failed to delete " + quote_path(dir / "target" / "thing") + ": ";
  ASSERT_EQ(log.lines()[1].rfind(failed, 0), 0u) << log.lines()[1];
  // The clear-failure line repeats the text that the removal has just logged.
  EXPECT_EQ(log.lines()[2], "ERROR - Failed to clear corrupted files during restore: " +
                                log.lines()[1].substr(failed.size()));
  EXPECT_NE(log.lines().back(), "INFO - Restore completed successfully");
}

// ---- move_dir_contents ----

TEST(MoveDirContents, MovesEveryTopLevelEntry) {
  // Each top-level entry of the source is renamed into the destination. A rename replaces a
  // same-named file or empty folder, entries only in the destination stay, and the source ends
  // empty.
  TempDir dir;
  const Path source = dir / "source";
  const Path destination = dir / "destination";
  write_file(source / "app.asar", "new");
  write_file(source / "resources" / "a", "new a");
  fs::create_directories(source / "empty");
  write_file(destination / "app.asar", "old");
  fs::create_directories(destination / "empty");
  write_file(destination / "unrelated", "stays");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = move_dir_contents(source, destination);
  ASSERT_TRUE(result.ok()) << result.error().message;
  // A rename replaces a file and an empty folder, without a line.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(read_file(destination / "app.asar"), "new");
  EXPECT_EQ(read_file(destination / "resources" / "a"), "new a");
  EXPECT_TRUE(fs::is_directory(destination / "empty"));
  EXPECT_EQ(read_file(destination / "unrelated"), "stays");
  EXPECT_TRUE(fs::is_empty(source));
}

// An empty source still creates the destination and its parents. A missing source fails with
// NotFound.
TEST(MoveDirContents, AnEmptySourceCreatesTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "source");
  LogCapture log;
  ASSERT_TRUE(move_dir_contents(dir / "source", dir / "x" / "destination").ok());
  EXPECT_TRUE(fs::is_directory(dir / "x" / "destination"));
  EXPECT_TRUE(log.lines().empty());

  const Status missing = move_dir_contents(dir / "missing", dir / "x" / "destination");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

// "locales" cannot be renamed onto a destination folder that holds entries. That logs one fallback
// line and no pauses, and the copy merges the two folders, keeping de.pak. The source entry is
// removed afterwards.
TEST(MoveDirContents, AFolderOntoAFolderWithEntriesIsMergedByTheCopyFallback) {
  TempDir dir;
  const Path source = dir / "source";
  const Path destination = dir / "destination";
  write_file(source / "locales" / "en.pak", "new en");
  write_file(source / "locales" / "sub" / "x", "new x");
  write_file(destination / "locales" / "en.pak", "old en");
  write_file(destination / "locales" / "de.pak", "user's de");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = move_dir_contents(source, destination);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"INFO - Cannot move " + quote_path(source / "locales") +
                                     ", falling back to copy"});
  EXPECT_TRUE(sleeps.sleeps().empty());
  EXPECT_EQ(read_file(destination / "locales" / "en.pak"), "new en");
  EXPECT_EQ(read_file(destination / "locales" / "de.pak"), "user's de");
  EXPECT_EQ(read_file(destination / "locales" / "sub" / "x"), "new x");
  EXPECT_FALSE(fs::exists(source / "locales"));
}

TEST(MoveDirContents, AFileOntoAFolderFallsBackToACopyThatFails) {
  TempDir dir;
  write_file(dir / "source" / "thing", "file");
  write_file(dir / "destination" / "thing" / "inside", "x");
  LogCapture log;
  RecordedRetrySleeps sleeps;
  const Status result = move_dir_contents(dir / "source", dir / "destination");
  ASSERT_FALSE(result.ok());
  // Windows refuses the rename as access denied, which counts as a lock and so never takes the
  // fallback; Linux answers "is a directory" and tries the copy, which fails the same way.
  if (sleeps.sleeps().empty()) {
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO - Cannot move " +
                                                    quote_path(dir / "source" / "thing") +
                                                    ", falling back to copy"});
  } else {
    EXPECT_EQ(log.lines(), retry_lines("Path ", dir / "source" / "thing", 10, 1));
  }
  // Whichever branch was taken, neither the source file nor the destination folder's contents
  // changed.
  EXPECT_EQ(read_file(dir / "source" / "thing"), "file");
  EXPECT_TRUE(fs::exists(dir / "destination" / "thing" / "inside"));
}

// The lock is on the source entry itself, so the rename fails as a lock. It is retried with real
// pauses until the lock goes and is never handed to the copy fallback. The final rename moves the
// new file over the old one.
TEST(MoveDirContents, ALockedEntryIsRetriedAndNeverCopied) {
  if (!test::platform_has_share_locks())
    GTEST_SKIP() << "this system has no sharing modes that lock a file";
  TempDir dir;
  write_file(dir / "source" / "held", "new");
  write_file(dir / "destination" / "held", "old");
  LogCapture log;
  {
    test::ShareLock lock(dir / "source" / "held");
    ASSERT_TRUE(lock.held());
    lock.release_after(1200);
    const Status result = move_dir_contents(dir / "source", dir / "destination");
    ASSERT_TRUE(result.ok()) << result.error().message;
  }
  EXPECT_EQ(read_file(dir / "destination" / "held"), "new");
  EXPECT_FALSE(fs::exists(dir / "source" / "held"));
  ASSERT_GE(log.lines().size(), 2u);
  ASSERT_LE(log.lines().size(), 10u);
  EXPECT_EQ(log.lines(), retry_lines("Path ", dir / "source" / "held", 10,
                                     11 - static_cast<int>(log.lines().size())));
}

// A held destination file makes the rename fail as a lock on every attempt. The ten retry lines
// name the source path, and the move ends with the lock error. Both files keep their content.
TEST(MoveDirContents, ADestinationHeldOpenStaysLockedAndEndsTheMove) {
  if (!test::platform_has_share_locks())
    GTEST_SKIP() << "this system has no sharing modes that lock a file";
  TempDir dir;
  write_file(dir / "source" / "held", "new");
  write_file(dir / "destination" / "held", "old");
  LogCapture log;
  test::ShareLock lock(dir / "destination" / "held");
  ASSERT_TRUE(lock.held());
  const Status result = move_dir_contents(dir / "source", dir / "destination");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is_file_locked(result.error()));
  EXPECT_EQ(log.lines(), retry_lines("Path ", dir / "source" / "held", 10, 1));
  lock.release();
  EXPECT_EQ(read_file(dir / "destination" / "held"), "old");
  EXPECT_EQ(read_file(dir / "source" / "held"), "new");
}

}  // namespace
}  // namespace quayline
