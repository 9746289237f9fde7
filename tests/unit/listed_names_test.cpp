// Names that the Win32 path rules would change, as other tools make them (WSL, git, a network
// share): the walk, the tree copy, the move and the tree removal reach each entry by the name
// its listing gave, and nothing beside the tree. On POSIX these are plain names.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "file_ops.h"
#include "platform/fs.h"
#include "support/exact_names.h"
#include "support/harness.h"
#include "walk.h"

namespace quayline {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A trailing dot or space is dropped, "..." reads as "..", "con" and "aux.txt" are devices.
const std::map<std::string, std::string> kFiles = {
    {"a.", "a dot"},    {"b ", "b space"},   {"con", "console"},
    {"aux.txt", "aux"}, {".../c.", "c dot"}, {"d./e ", "e space"},
};
const std::set<std::string> kFolders = {"...", "d."};

void make_tree(const fs::path& root) {
  fs::create_directories(root);
  for (const std::string& folder : kFolders)
    ASSERT_TRUE(test::make_exact_folder(root, folder)) << folder;
  for (const auto& [name, content] : kFiles)
    ASSERT_TRUE(test::make_exact_file(root, name, content)) << name;
}

void expect_tree(const fs::path& root) {
  for (const auto& [name, content] : kFiles)
    EXPECT_EQ(test::read_exact_file(root, name), content) << name;
}

// What lies beside the tree: the folder that "..." would lead to holds it.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(ListedNames, TheWalkGoesIntoEveryFolderByItsName) {
  TempDir dir;
  const test::ExactTreeCleanup cleanup(dir / "tree");
  make_tree(dir / "tree");
  std::set<std::string> walked;
  std::set<std::string> folders;
  Walker walker(dir / "tree", WalkOptions{.min_depth = 1});
  while (auto item = walker.next()) {
    ASSERT_TRUE(item->ok()) << item->error().message;
    const std::string relative =
        strip_path_prefix(item->value().path, dir / "tree")->generic_string();
    walked.insert(relative);
    if (item->value().is_directory)
      folders.insert(relative);
    // The item is reached where the walk says it is.
    const auto metadata = platform::metadata(item->value().system_path);
    ASSERT_TRUE(metadata.ok()) << relative;
    EXPECT_EQ(metadata->is_directory, item->value().is_directory) << relative;
  }
  std::set<std::string> expected(kFolders);
  for (const auto& entry : kFiles)
    expected.insert(entry.first);
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(folders, kFolders);
}

TEST(ListedNames, CopyAndMoveKeepEveryName) {
  TempDir dir;
  const test::ExactTreeCleanup cleanup_tree(dir / "tree");
  const test::ExactTreeCleanup cleanup_copy(dir / "copy");
  const test::ExactTreeCleanup cleanup_moved(dir / "moved");
  make_tree(dir / "tree");
  const Status copied = copy_dir_recursive(dir / "tree", dir / "copy");
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  expect_tree(dir / "copy");
  expect_tree(dir / "tree");

  fs::create_directories(dir / "moved");
  const Status moved = move_dir_contents(dir / "copy", dir / "moved");
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  expect_tree(dir / "moved");
  EXPECT_TRUE(fs::is_empty(dir / "copy"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"copy", "moved", "tree"}));
}

TEST(ListedNames, TreeRemovalTakesEveryEntryAndNothingBeside) {
  TempDir dir;
  const test::ExactTreeCleanup cleanup(dir / "tree");
  make_tree(dir / "tree");
  test::write_file(dir / "beside", "stays");
  const Status removed = platform::remove_dir_all(dir / "tree");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"beside"});
  EXPECT_EQ(test::read_file(dir / "beside"), "stays");
}

}  // namespace
}  // namespace quayline
