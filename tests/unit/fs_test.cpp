/*
 * Tests the platform file-system calls (metadata, folder creation and listing, copy, rename,
 * removal, File handles and file identity) against real files in a temporary folder. Each test
 * that runs makes its own TempDir and lays out files with write_file. It then checks the platform
 * call's result object, and also checks the disk through std::filesystem as a separate view.
 * Behaviour that differs by system is gated by test helpers. system_removes_read_only_files
 * chooses between expecting removal and expecting refusal, while symlinks_usable and
 * platform_has_share_locks skip whole tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "file_ops.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/harness.h"
#include "support/links.h"
#include "support/read_only_removal.h"

namespace quayline {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Drains a DirReader into a vector. next returns a result that wraps an optional entry, so !next
// means a read error and !*next means the end of the listing. On either failure a non-fatal
// expectation is recorded and the entries gathered so far are returned, so callers can still
// compare sizes.
std::vector<platform::DirEntry> list(const Path& directory) {
  std::vector<platform::DirEntry> entries;
  auto reader = platform::DirReader::open(directory);
  // error() is read only when opening failed; on success the message part is an empty string.
  EXPECT_TRUE(reader.ok()) << (reader ? "" : reader.error().message);
  if (!reader)
    return entries;
  for (;;) {
    auto next = reader->next();
    EXPECT_TRUE(next.ok());
    if (!next || !*next)
      return entries;
    // The double dereference unwraps first the result and then the optional entry.
    entries.push_back(**next);
  }
}

// Removes the write bits for owner, group and others and keeps the rest.
// expect_read_only_file_refused later checks that owner_write is still absent.
void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TEST(FileSystem, MetadataFollowsAndTellsFoldersFromFiles) {
  TempDir dir;
  write_file(dir / "file", "12345");
  fs::create_directory(dir / "folder");

  auto file = platform::metadata(dir / "file");
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(file->is_directory);
  EXPECT_EQ(file->size, 5u);
  auto folder = platform::metadata(dir / "folder");
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->is_directory);
  // symlink_metadata on a plain folder must not report a link, so is_symlink is not simply set for
  // everything.
  EXPECT_FALSE(platform::symlink_metadata(dir / "folder")->is_symlink);

  auto missing = platform::metadata(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  // NotFound must carry the raw system code, and the message must contain it in the form " (os
  // error N)"; a code of 2, for example, must appear as " (os error 2)".
  ASSERT_TRUE(missing.error().os_code.has_value());
  // The system's text, then the code.
  EXPECT_NE(
      missing.error().message.find(" (os error " + std::to_string(*missing.error().os_code) + ")"),
      std::string::npos)
      << missing.error().message;
}

TEST(FileSystem, CreateDirAllMakesEveryParentAndAcceptsAnExistingFolder) {
  TempDir dir;
  const Path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(platform::create_dir_all(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // A second call on a folder that already exists still succeeds.
  EXPECT_TRUE(platform::create_dir_all(deep).ok());
  // The trailing empty part adds a trailing separator, and the call must still accept it.
  EXPECT_TRUE(platform::create_dir_all(dir / "a" / "b" / "c" / "").ok());

  write_file(dir / "file", "x");
  // A file in the way makes the call fail, both as the target itself and as a parent of the
  // target.
  EXPECT_FALSE(platform::create_dir_all(dir / "file").ok());
  EXPECT_FALSE(platform::create_dir_all(dir / "file" / "below").ok());
}

TEST(FileSystem, ListingGivesNamesAndFolderFlagsWithoutDots) {
  TempDir dir;
  write_file(dir / "one", "1");
  write_file(dir / "two", "2");
  fs::create_directory(dir / "sub");

  std::vector<std::string> names;
  for (const auto& entry : list(dir.path())) {
    // Folders get a trailing "/" so a single sorted comparison checks names and folder flags
    // together.
    names.push_back(platform::path_to_utf8_lossy(Path(entry.name)) +
                    (entry.is_directory ? "/" : ""));
    EXPECT_FALSE(entry.is_symlink);
  }
  // Sorted because the listing order is not part of the contract.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "sub/", "two"}));

  // An empty folder lists nothing, which shows "." and ".." are filtered out.
  EXPECT_TRUE(list(dir / "sub").empty());
  auto missing = platform::DirReader::open(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  // A plain file cannot be opened as a folder to list.
  EXPECT_FALSE(platform::DirReader::open(dir / "one").ok());
}

TEST(FileSystem, CopyReplacesTheDestinationAndFailsForAMissingSource) {
  TempDir dir;
  write_file(dir / "from", "new content");
  // The old content is longer than the new, so a copy that did not truncate would leave a visible
  // tail.
  write_file(dir / "to", "old content that is longer");
  ASSERT_TRUE(platform::copy_file(dir / "from", dir / "to").ok());
  EXPECT_EQ(read_file(dir / "to"), "new content");
  EXPECT_EQ(read_file(dir / "from"), "new content");

  ASSERT_TRUE(platform::copy_file(dir / "from", dir / "fresh").ok());
  EXPECT_EQ(read_file(dir / "fresh"), "new content");

  auto missing = platform::copy_file(dir / "missing", dir / "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  // A failed copy leaves no destination file behind.
  EXPECT_FALSE(fs::exists(dir / "other"));

  // A folder is no file to copy.
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::copy_file(dir / "folder", dir / "copy").ok());
}

TEST(FileSystem, CopyOfALargeFileKeepsEveryByte) {
  TempDir dir;
  // 3 MiB plus 17 bytes: the odd 17 leaves a partial last chunk for any power-of-two buffer up to
  // 1 MiB.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 7919) >> 3);
  write_file(dir / "big", content);
  ASSERT_TRUE(platform::copy_file(dir / "big", dir / "copy").ok());
  // A plain == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte strings.
  EXPECT_TRUE(read_file(dir / "copy") == content);
}

TEST(FileSystem, CopyOntoItselfKeepsTheContent) {
  TempDir dir;
  write_file(dir / "file", "precious");
  (void)platform::copy_file(dir / "file", dir / "file");
  EXPECT_EQ(read_file(dir / "file"), "precious");
}

TEST(FileSystem, RenameReplacesAFile) {
  TempDir dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  ASSERT_TRUE(platform::rename_path(dir / "from", dir / "to").ok());
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST(FileSystem, RenameOfAFolderOntoAFolderWithEntriesIsDirectoryNotEmpty) {
  TempDir dir;
  write_file(dir / "from" / "a", "from");
  write_file(dir / "to" / "b", "to");
  auto result = platform::rename_path(dir / "from", dir / "to");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::DirectoryNotEmpty) << result.error().message;
  // A non-empty target folder must not be reported as a locked file.
  EXPECT_FALSE(is_file_locked(result.error()));
  // A failed rename leaves both trees exactly as they were.
  EXPECT_EQ(read_file(dir / "from" / "a"), "from");
  EXPECT_EQ(read_file(dir / "to" / "b"), "to");
}

TEST(FileSystem, RenameOfAFolderOntoAnEmptyFolderReplacesIt) {
  TempDir dir;
  write_file(dir / "from" / "a", "from");
  fs::create_directory(dir / "to");
  // An empty target folder is replaced, and the source's contents end up under the target's name.
  auto result = platform::rename_path(dir / "from", dir / "to");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_file(dir / "to" / "a"), "from");
  EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST(FileSystem, RenameOfAMissingPathIsNotFound) {
  TempDir dir;
  fs::create_directory(dir / "to");
  auto result = platform::rename_path(dir / "missing", dir / "to");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::NotFound) << result.error().message;
  // The failed rename must not disturb the existing target.
  EXPECT_TRUE(fs::is_directory(dir / "to"));
}

// Where the system has no deletion that ignores the read-only mark, the file stays and the
// first answer, access denied, is the result; the mark is never lifted to get the file away.
void expect_read_only_file_refused(const Status& result, const fs::path& file) {
  ASSERT_FALSE(result.ok());
  // The system code is checked as well as the kind, so a mapped error from some other cause would
  // not pass.
  EXPECT_EQ(result.error().os_code, 5) << result.error().message;
  EXPECT_EQ(result.error().kind, ErrorKind::PermissionDenied);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(FileSystem, RemoveFileRemovesAReadOnlyFileWhereTheSystemCan) {
  TempDir dir;
  write_file(dir / "plain", "x");
  write_file(dir / "read-only", "x");
  make_read_only(dir / "read-only");
  EXPECT_TRUE(platform::remove_file(dir / "plain").ok());
  auto result = platform::remove_file(dir / "read-only");
  // The branch decides between removal and refusal; the plain file must be gone in both cases.
  if (test::system_removes_read_only_files()) {
    EXPECT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(fs::exists(dir / "read-only"));
  } else {
    expect_read_only_file_refused(result, dir / "read-only");
  }
  EXPECT_FALSE(fs::exists(dir / "plain"));

  // Removing the same file a second time reports NotFound, not success.
  auto missing = platform::remove_file(dir / "plain");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

TEST(FileSystem, RemoveFileRefusesAFolder) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // remove_file fails on a folder and leaves it in place.
  EXPECT_FALSE(platform::remove_file(dir / "folder").ok());
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(FileSystem, RemoveEmptyDirRemovesOnlyAnEmptyFolder) {
  TempDir dir;
  write_file(dir / "full" / "file", "x");
  fs::create_directory(dir / "empty");
  write_file(dir / "file", "x");

  auto full = platform::remove_empty_dir(dir / "full");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind, ErrorKind::DirectoryNotEmpty);
  // A refused removal of a non-empty folder keeps everything inside it.
  EXPECT_TRUE(fs::exists(dir / "full" / "file"));

  EXPECT_TRUE(platform::remove_empty_dir(dir / "empty").ok());
  EXPECT_FALSE(fs::exists(dir / "empty"));

  auto file = platform::remove_empty_dir(dir / "file");
  ASSERT_FALSE(file.ok());
  // A file given to remove_empty_dir fails, but not as a lock.
  EXPECT_FALSE(is_file_locked(file.error()));
  EXPECT_TRUE(fs::exists(dir / "file"));
}

TEST(FileSystem, RemoveDirAllRemovesATreeWithReadOnlyFilesWhereTheSystemCan) {
  TempDir dir;
  write_file(dir / "tree" / "a", "1");
  write_file(dir / "tree" / "sub" / "b", "2");
  write_file(dir / "tree" / "sub" / "deeper" / "c", "3");
  fs::create_directories(dir / "tree" / "empty");
  make_read_only(dir / "tree" / "sub" / "b");
  // A sibling file checks that tree removal stays inside the given path.
  write_file(dir / "beside", "stays");

  auto result = platform::remove_dir_all(dir / "tree");
  // On refusal the test returns early, so the NotFound check below runs only where the tree was
  // really removed.
  if (!test::system_removes_read_only_files()) {
    expect_read_only_file_refused(result, dir / "tree" / "sub" / "b");
    EXPECT_EQ(read_file(dir / "beside"), "stays");
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "beside"), "stays");

  // A tree that is already gone reports NotFound.
  auto missing = platform::remove_dir_all(dir / "tree");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

TEST(FileSystem, FileWritesReadsAndSetsTimes) {
  TempDir dir;
  const Path path = dir / "data";
  {
    auto file = platform::File::create_write(path);
    ASSERT_TRUE(file.ok());
    const std::string text = "hello, file";
    ASSERT_TRUE(file->write_all(std::as_bytes(std::span(text.data(), text.size()))).ok());
    // 2001-09-09 01:46:40 UTC in FILETIME units.
    platform::FileTimes times;
    // (1000000000 + 11644473600) seconds times 10^7 gives 126444736000000000, which is one billion
    // Unix seconds.
    times.write = 126444736000000000ull;
    times.access = times.write;
    ASSERT_TRUE(file->set_times(times).ok());
  }
  // The handle's block has ended, so the file is closed before its time is read back.
  const auto written = fs::last_write_time(path);
  // file_clock::to_sys maps the stored time onto the Unix epoch, which must come out as exactly
  // 1000000000 seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), 1000000000);

  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file->size(), 11u);
  // A 4-byte buffer forces several reads for the 11 bytes, returning 4, 4 and 3 bytes and then 0.
  std::array<std::byte, 4> buffer;
  std::string back;
  for (;;) {
    auto got = file->read(buffer);
    ASSERT_TRUE(got.ok());
    // A read of zero bytes marks the end of the file.
    if (*got == 0)
      break;
    back.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  EXPECT_EQ(back, "hello, file");

  // Reading shares deletion: the file can go while it is open.
  EXPECT_TRUE(platform::remove_file(path).ok());

  // create_write truncates.
  write_file(dir / "long", "a long old content");
  { ASSERT_TRUE(platform::File::create_write(dir / "long").ok()); }
  // Opening the file with create_write alone, with no writes, empties it.
  EXPECT_EQ(read_file(dir / "long"), "");

  EXPECT_FALSE(platform::File::open_read(dir / "missing").ok());
  // A folder cannot be opened as a file for reading.
  EXPECT_FALSE(platform::File::open_read(dir.path()).ok());
}

TEST(FileSystem, FileIdentityTellsFilesApart) {
  TempDir dir;
  write_file(dir / "a", "x");
  write_file(dir / "b", "x");
  auto a = platform::file_identity(dir / "a");
  // An extra "." part does not change the identity, so identity does not depend on how the path is
  // spelled.
  auto a_again = platform::file_identity(dir / "." / "a");
  auto b = platform::file_identity(dir / "b");
  ASSERT_TRUE(a.ok() && a_again.ok() && b.ok());
  EXPECT_EQ(*a, *a_again);
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(platform::file_identity(dir / "missing").ok());
}

TEST(FileSystem, LongPathsWork) {
  TempDir dir;
  Path deep = dir.path();
  // Appends parts until the path reaches at least 300 characters.
  while (deep.native().size() < 300)
    deep /= "a-rather-long-folder-name";
  // 260 is the classic Windows path limit, so every call below must handle longer paths.
  ASSERT_GT(deep.native().size(), 260u);

  ASSERT_TRUE(platform::create_dir_all(deep).ok());
  ASSERT_TRUE(platform::metadata(deep).ok());
  {
    auto file = platform::File::create_write(deep / "file.txt");
    ASSERT_TRUE(file.ok()) << file.error().message;
    const std::string text = "deep";
    ASSERT_TRUE(file->write_all(std::as_bytes(std::span(text.data(), text.size()))).ok());
  }
  ASSERT_TRUE(platform::copy_file(deep / "file.txt", deep / "copy.txt").ok());
  ASSERT_TRUE(platform::rename_path(deep / "copy.txt", deep / "moved.txt").ok());
  // file.txt and moved.txt remain, because copy.txt was renamed away.
  EXPECT_EQ(list(deep).size(), 2u);
  {
    auto moved = platform::File::open_read(deep / "moved.txt");
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved->size(), 4u);
  }
  ASSERT_TRUE(platform::remove_file(deep / "moved.txt").ok());
  // Removing moved.txt must not affect file.txt.
  ASSERT_TRUE(platform::file_identity(deep / "file.txt").ok());

  // A path with "." and ".." parts still leads to the same place.
  const Path roundabout = deep / ".." / deep.filename() / "." / "file.txt";
  // The path goes up one level and comes back down by name through a long path.
  EXPECT_TRUE(platform::metadata(roundabout).ok());

  // The first appended part holds the whole chain, so removing it clears everything that was
  // created.
  const Path top = dir / "a-rather-long-folder-name";
  ASSERT_TRUE(platform::remove_dir_all(top).ok());
  EXPECT_FALSE(platform::metadata(top).ok());
}

TEST(FileSystem, NonAsciiNamesRoundTrip) {
  TempDir dir;
  // The names mix accented Latin, CJK and Cyrillic letters, plus one character beyond U+FFFF.
  const Path folder = dir / fs::path(u8"Ordner-\u00e4\u00f6\u00fc-\u65e5\u672c");
  const Path file = folder / fs::path(u8"\u0444\u0430\u0439\u043b-\U0001F600.txt");
  ASSERT_TRUE(platform::create_dir_all(folder).ok());
  { ASSERT_TRUE(platform::File::create_write(file).ok()); }
  auto entries = list(folder);
  ASSERT_EQ(entries.size(), 1u);
  // The name read back from the listing must equal the name that was written.
  EXPECT_EQ(Path(entries[0].name), file.filename());
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(platform::copy_file(file, folder / fs::path(u8"\u00e9t\u00e9")).ok());
  ASSERT_TRUE(platform::remove_dir_all(folder).ok());
  EXPECT_FALSE(fs::exists(folder));
}

TEST(FileSystem, LinksAreRemovedAsLinksAndNeverFollowedByTreeRemoval) {
  if (!test::symlinks_usable())
    GTEST_SKIP() << "symbolic links are only tested on Linux: Wine makes none";
  TempDir dir;
  write_file(dir / "outside" / "kept", "kept");
  write_file(dir / "target-file", "kept too");
  fs::create_directory(dir / "tree");
  // A folder link and a file link are placed inside the tree, and a top-level link points outside
  // it.
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "folder-link");
  fs::create_symlink(dir / "target-file", dir / "tree" / "file-link");
  fs::create_directory_symlink(dir / "outside", dir / "top-link");

  auto own = platform::symlink_metadata(dir / "tree" / "folder-link");
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(own->is_symlink);
  // symlink_metadata reports the link itself, not a folder, while metadata follows the link to the
  // folder.
  EXPECT_FALSE(own->is_directory);
  EXPECT_TRUE(platform::metadata(dir / "tree" / "folder-link")->is_directory);

  // The listing reports each entry as a link and never as the folder it points to.
  for (const auto& entry : list(dir / "tree")) {
    EXPECT_FALSE(entry.is_directory);
    EXPECT_TRUE(entry.is_symlink);
  }

  ASSERT_TRUE(platform::remove_file(dir / "tree" / "file-link").ok());
  EXPECT_EQ(read_file(dir / "target-file"), "kept too");

  // Removing the tree deletes the links but never enters the linked folder, so outside/kept must
  // survive.
  ASSERT_TRUE(platform::remove_dir_all(dir / "tree").ok());
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside" / "kept"), "kept");

  // A start path that is a link: only the link goes.
  ASSERT_TRUE(platform::remove_dir_all(dir / "top-link").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "top-link"));
  EXPECT_EQ(read_file(dir / "outside" / "kept"), "kept");

  // A dangling link does not exist for metadata, but is still a link.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(platform::metadata(dir / "dangling").ok());
  EXPECT_TRUE(platform::symlink_metadata(dir / "dangling")->is_symlink);

  // The copy reads through a link at its source.
  fs::create_symlink(dir / "target-file", dir / "file-link-2");
  ASSERT_TRUE(platform::copy_file(dir / "file-link-2", dir / "copied").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "copied"));
  EXPECT_EQ(read_file(dir / "copied"), "kept too");
}

TEST(FileSystem, LockedFilesReportLocks) {
  if (!test::platform_has_share_locks())
    GTEST_SKIP() << "this system has no sharing modes that lock a file";
  TempDir dir;
  write_file(dir / "held", "held");
  write_file(dir / "source", "source");
  // ShareLock holds the file open in a way that makes writes, removal and renames fail until
  // release.
  test::ShareLock lock(dir / "held");
  ASSERT_TRUE(lock.held());

  // Asking about a held file still works: a held file is not a missing one.
  auto info = platform::metadata(dir / "held");
  // Reading metadata still works while the file is held.
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info->size, 4u);

  // Copying onto, removing, renaming onto and renaming away a held file must each be classified by
  // is_file_locked.
  auto copy = platform::copy_file(dir / "source", dir / "held");
  ASSERT_FALSE(copy.ok());
  EXPECT_TRUE(is_file_locked(copy.error())) << copy.error().message;
  auto removal = platform::remove_file(dir / "held");
  ASSERT_FALSE(removal.ok());
  EXPECT_TRUE(is_file_locked(removal.error())) << removal.error().message;
  // Wine answers access denied here, Windows a sharing violation: both count as locks.
  auto onto = platform::rename_path(dir / "source", dir / "held");
  ASSERT_FALSE(onto.ok());
  EXPECT_TRUE(is_file_locked(onto.error())) << onto.error().message;
  auto away = platform::rename_path(dir / "held", dir / "elsewhere");
  ASSERT_FALSE(away.ok());
  EXPECT_TRUE(is_file_locked(away.error())) << away.error().message;

  // Once the lock is released, the same removal succeeds, which shows the earlier failures came
  // from the lock.
  lock.release();
  EXPECT_TRUE(platform::remove_file(dir / "held").ok());
}

}  // namespace
}  // namespace quayline
