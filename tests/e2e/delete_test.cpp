#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "path_terms.h"
#include "quoted_path.h"
#include "support/drive_mapping.h"
#include "support/exact_names.h"
#include "support/harness.h"
#include "support/read_only_removal.h"
#include "support/read_share_hold.h"

namespace quayline::test {
namespace {

std::string q(const fs::path& path) {
  return quote_path(path);
}

class DeleteTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(logs); }

  RunResult remove(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator(logs))
      fs::remove(entry.path());
    return run_tool({"delete", "--path", arg(path)}, logs);
  }

  static std::vector<std::string> directory_lines(const fs::path& path, int count) {
    return {
        "INFO - Deleting directory: " + q(path),
        "INFO - Directory contains " + std::to_string(count) + " items (including subdirectories)",
        "INFO - Directory deleted successfully: " + q(path)};
  }

  static void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  TempDir dir;
  fs::path logs = dir / "logs";
};

TEST_F(DeleteTest, AFile) {
  const fs::path file = dir / "app.asar";
  write_file(file, "content");
  const RunResult result = remove(file);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Deleting file: " + q(file),
                                      "INFO - File deleted successfully: " + q(file)}));
}

TEST_F(DeleteTest, ATreeAfterCountingItsItems) {
  const fs::path tree = dir / "tree";
  write_file(tree / "one", "1");
  write_file(tree / "two", "2");
  write_file(tree / "sub" / "three", "3");
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  // Spelled with a trailing separator, as shell completion writes a folder.
  const fs::path spelled = dir / "spelled" / "";
  write_file(spelled / "one", "1");
  for (const auto& [path, count] :
       {std::pair{tree, 4}, std::pair{empty, 0}, std::pair{spelled, 1}}) {
    SCOPED_TRACE(arg(path));
    const RunResult result = remove(path);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(log_messages(logs), directory_lines(path, count));
  }
}

// Only where the system offers a deletion that ignores the read-only mark; elsewhere the run
// fails with access denied and the file stays.
TEST_F(DeleteTest, ReadOnlyFilesGoTooWhereTheSystemCan) {
  const fs::path file = dir / "read-only";
  write_file(file, "content");
  make_read_only(file);
  const fs::path tree = dir / "tree";
  write_file(tree / "locked", "content");
  make_read_only(tree / "locked");
  const bool removable = system_removes_read_only_files();
  for (const auto& [path, stays] : {std::pair{file, file}, std::pair{tree, tree / "locked"}}) {
    SCOPED_TRACE(arg(path));
    const RunResult result = remove(path);
    if (removable) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_NE(result.err.find("(os error 5)"), std::string::npos) << result.err;
      EXPECT_EQ(read_file(stays), "content");
    }
  }
}

TEST_F(DeleteTest, AMissingPathIsAnError) {
  const fs::path missing = dir / "missing";
  const RunResult result = remove(missing);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Path does not exist: " + q(missing) + "\n");
  EXPECT_EQ(log_messages(logs), std::vector<std::string>{});
}

TEST_F(DeleteTest, LinksAreRemovedAsLinks) {
  if (platform_has_share_locks())
    GTEST_SKIP() << "Wine's removals delete a Linux link's target, not the link";
  const fs::path outside = dir / "outside";
  write_file(outside / "a", "a");
  write_file(outside / "b", "b");
  // A link to a folder: counted as the folder it leads to, but only the link goes.
  const fs::path folder_link = dir / "folder-link";
  fs::create_directory_symlink(outside, folder_link);
  RunResult result = remove(folder_link);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(log_messages(logs), directory_lines(folder_link, 2));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_link)));
  EXPECT_EQ(read_file(outside / "a"), "a");

  // Links inside a tree are single items and are never followed.
  const fs::path tree = dir / "tree";
  write_file(tree / "file", "f");
  fs::create_directory_symlink(outside, tree / "inner-link");
  result = remove(tree);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(log_messages(logs), directory_lines(tree, 2));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read_file(outside / "b"), "b");

  // A link to a file is deleted as a file; one whose target is missing does not exist.
  const fs::path file_link = dir / "file-link";
  fs::create_symlink(outside / "a", file_link);
  result = remove(file_link);
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Deleting file: " + q(file_link),
                                      "INFO - File deleted successfully: " + q(file_link)}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(file_link)));
  EXPECT_EQ(read_file(outside / "a"), "a");
  const fs::path dangling = dir / "dangling";
  fs::create_symlink(dir / "nowhere", dangling);
  result = remove(dangling);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Path does not exist: " + q(dangling) + "\n");
  EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST_F(DeleteTest, ALinkSpelledWithATrailingSeparatorIsRemovedAsTheLink) {
  if (platform_has_share_locks())
    GTEST_SKIP() << "Wine's removals delete a Linux link's target, not the link";
  const fs::path outside = dir / "outside";
  write_file(outside / "a", "a");
  write_file(outside / "sub" / "b", "b");
  fs::create_directory_symlink(outside, dir / "folder-link");
  fs::path doubled = dir / "folder-link";
  doubled += "//";
  for (const fs::path& spelled : {dir / "folder-link" / "", doubled}) {
    SCOPED_TRACE(arg(spelled));
    if (!fs::exists(fs::symlink_status(dir / "folder-link")))
      fs::create_directory_symlink(outside, dir / "folder-link");
    const RunResult result = remove(spelled);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The lines of a directory, counting what the link leads to; only the link goes.
    EXPECT_EQ(log_messages(logs), directory_lines(spelled, 3));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder-link")));
    EXPECT_EQ(read_file(outside / "a"), "a");
    EXPECT_EQ(read_file(outside / "sub" / "b"), "b");
  }
}

// "Q:" alone is drive Q's current folder: its entries go, and the entries of the same names at
// the drive's root stay.
TEST_F(DeleteTest, ADriveRelativePathIsThatDrivesCurrentFolder) {
  if (!platform_has_drive_letters())
    GTEST_SKIP() << "drive letters are Windows' own";
  const fs::path root = dir / "drive";
  write_file(root / "cur" / "sub" / "a", "a");
  write_file(root / "cur" / "sub" / "b" / "c", "c");
  write_file(root / "a", "root a");
  write_file(root / "b" / "c", "root c");
  write_file(root / "b" / "keep", "root keep");
  const MappedDrive mapped(root);
  ASSERT_FALSE(mapped.drive().empty()) << "no drive letter could be mapped";
  const std::string drive = mapped.drive();
  // The system keeps each drive's current folder in a variable named "=Q:".
  RunOptions options;
  options.env = {{"=" + drive, drive + "\\cur\\sub"}};
  const RunResult result = run_tool({"delete", "--path", drive}, logs, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(log_messages(logs), directory_lines(fs::path(drive), 3));
  EXPECT_FALSE(fs::exists(root / "cur" / "sub"));
  EXPECT_TRUE(fs::is_directory(root / "cur"));
  EXPECT_EQ(read_file(root / "a"), "root a");
  EXPECT_EQ(read_file(root / "b" / "c"), "root c");
  EXPECT_EQ(read_file(root / "b" / "keep"), "root keep");
}

// Entries whose names the Win32 path rules would change, as other tools make them (WSL, git, a
// network share): each is counted and removed by its own name, and nothing beside the tree
// goes, though "..." would read as the folder that holds the tree.
TEST_F(DeleteTest, NamesThatWindowsPathsWouldChangeAreCountedAndRemoved) {
  const fs::path tree = dir / "tree";
  const ExactTreeCleanup cleanup(tree);
  fs::create_directories(tree);
  for (const std::string folder : {"...", "d."})
    ASSERT_TRUE(make_exact_folder(tree, folder)) << folder;
  for (const std::string file : {"a.", "b ", "con", "aux.txt", ".../c.", "d./e "})
    ASSERT_TRUE(make_exact_file(tree, file, "content")) << file;
  write_file(dir / "beside", "stays");
  const RunResult result = remove(tree);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(log_messages(logs), directory_lines(tree, 8));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read_file(dir / "beside"), "stays");
  EXPECT_TRUE(fs::is_directory(logs));
}

TEST_F(DeleteTest, AFileHeldOpenByAnotherProcessIsNotDeleted) {
  if (!platform_has_share_locks())
    GTEST_SKIP() << "this platform lets an open file be deleted";
  const fs::path file = dir / "app.asar";
  write_file(file, "content");
  ReadShareHold holder(file);
  ASSERT_TRUE(holder.held());
  const RunResult result = remove(file);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("(os error 32)"), std::string::npos) << result.err;
  EXPECT_EQ(log_messages(logs), std::vector<std::string>{"INFO - Deleting file: " + q(file)});
  EXPECT_TRUE(fs::exists(file));
}

// "." and ".." are read from the path's text, as the Windows system reads them: "tree/sub/.."
// is tree, "link/." the link itself. The lines show the path as it was given.
TEST_F(DeleteTest, DotComponentsAreReadFromThePathsText) {
  struct Case {
    const char* what;
    fs::path given;
    fs::path gone;
  };
  const fs::path tree = dir / "tree";
  const Case cases[] = {
      {"a folder's \".\"", tree / ".", tree},
      {"\".\" and a trailing separator", tree / "." / "", tree},
      {"a subfolder's \"..\"", tree / "sub" / "..", tree},
      {"a mix", tree / "sub" / "." / "other" / ".." / "..", tree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(tree / "sub" / "one", "1");
    write_file(tree / "two", "2");
    const RunResult result = remove(c.given);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(c.gone));
    EXPECT_EQ(log_messages(logs), directory_lines(c.given, 3));
  }

  // A file named with "." after it is that file.
  write_file(tree / "file", "f");
  const fs::path file_dot = tree / "file" / ".";
  const RunResult result = remove(file_dot);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(tree / "file"));
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Deleting file: " + q(file_dot),
                                      "INFO - File deleted successfully: " + q(file_dot)}));
}

TEST_F(DeleteTest, ALinkFollowedByDotComponentsIsRemovedAsTheLink) {
  if (platform_has_share_locks())
    GTEST_SKIP() << "Wine's removals delete a Linux link's target, not the link";
  const fs::path outside = dir / "outside";
  write_file(outside / "a", "a");
  write_file(outside / "sub" / "b", "b");
  const fs::path link = dir / "folder-link";
  for (const fs::path& given : {link / ".", link / "." / "", link / "sub" / ".."}) {
    SCOPED_TRACE(arg(given));
    fs::create_directory_symlink(outside, link);
    const RunResult result = remove(given);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The lines of a directory, counting what the link leads to; only the link goes.
    EXPECT_EQ(log_messages(logs), directory_lines(given, 3));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(read_file(outside / "a"), "a");
    EXPECT_EQ(read_file(outside / "sub" / "b"), "b");
  }
}

// Removing the folder the tool runs in, or one that holds it, could only empty it and fail.
TEST_F(DeleteTest, TheCurrentFolderAndTheFoldersAboveItAreRefused) {
  const fs::path work = dir / "a" / "b" / "work";
  write_file(work / "sub" / "file", "f");
  for (const fs::path& given :
       {fs::path("."), fs::path(".") / "", fs::path(".."), fs::path("..") / "..",
        fs::path("sub") / "..", fs::path("sub") / ".." / "..", fs::path("..") / "work" / ".."}) {
    SCOPED_TRACE(arg(given));
    RunOptions run;
    run.cwd = work;
    const RunResult result = run_tool({"delete", "--path", arg(given)}, logs, run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "Error: Refusing to delete the current directory or a directory above it: " +
                  q(given) + "\n");
    EXPECT_EQ(log_messages(logs), std::vector<std::string>{});
    EXPECT_EQ(read_file(work / "sub" / "file"), "f");
  }
}

// Only spellings of a root that does not exist are given to the tool, and on POSIX the tool
// runs where every removal fails: a missing refusal could remove nothing.
TEST_F(DeleteTest, ARootIsRefused) {
  RunOptions run;
  std::vector<fs::path> roots;
  if (native_path_style == PathStyle::Windows) {
    std::string drive;
    for (char letter = 'Q'; letter <= 'Y' && drive.empty(); ++letter) {
      std::error_code error;
      if (!fs::exists(fs::path(std::string(1, letter) + ":\\"), error))
        drive = std::string(1, letter) + ":";
    }
    if (drive.empty())
      GTEST_SKIP() << "no unused drive letter";
    roots = {drive + "\\", drive + "/", drive + "\\nowhere\\..", "\\\\?\\" + drive + "\\",
             "\\\\?\\" + drive + "\\nowhere\\.."};
  } else {
    if (!posix_run_limits_available())
      GTEST_SKIP() << "no guard against removals here";
    run.deny_removals = true;
    // The guard holds: a file that the tool is told to delete stays.
    const fs::path canary = dir / "canary";
    write_file(canary, "c");
    const RunResult guarded = run_tool({"delete", "--path", arg(canary)}, logs, run);
    ASSERT_EQ(guarded.exit_code, 1) << guarded.err;
    ASSERT_EQ(read_file(canary), "c");
    for (const auto& entry : fs::directory_iterator(logs))
      fs::remove(entry.path());

    const fs::path nowhere = "/quayline-nowhere-" + std::to_string(std::random_device()());
    ASSERT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    roots = {nowhere / "..", nowhere / ".." / "", nowhere / "sub" / ".." / ".." / ".",
             fs::path("/" + arg(nowhere) + "/../..")};
  }
  for (const fs::path& root : roots) {
    SCOPED_TRACE(arg(root));
    const RunResult result = run_tool({"delete", "--path", arg(root)}, logs, run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: Refusing to delete a root directory: " + q(root) + "\n");
    EXPECT_EQ(log_messages(logs), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quayline::test
