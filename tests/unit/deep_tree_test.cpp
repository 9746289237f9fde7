// Trees far deeper than any application ships, as a hostile archive can make them: creation,
// walk, copy, removal and the move phases get through them, or fail with the system's error,
// without using call stack for each level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "file_ops.h"
#include "platform/fs.h"
#include "support/folder_chain.h"
#include "support/harness.h"
#include "walk.h"

namespace quayline {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Deeper than a Linux path can name (PATH_MAX) with two-letter names; under Wine less deep.
const std::size_t kDeep = test::deep_tree_levels();
// Deep, and still nameable by a full path on Linux.
const std::size_t kNameable = std::min<std::size_t>(kDeep, 1000);

Path chain_path(const Path& root, const std::string& name, std::size_t levels) {
  Path::string_type text = root.native();
  const Path::string_type step = (Path("x") / name).native().substr(1);
  for (std::size_t i = 0; i < levels; ++i)
    text += step;
  return Path(text);
}

TEST(DeepTree, CreateDirAllMakesADeepPathOrFailsWithTheSystemsError) {
  TempDir dir;
  const Path deep = chain_path(dir.path(), "aa", kNameable);
  auto created = platform::create_dir_all(deep);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(platform::metadata(deep)->is_directory);
  EXPECT_TRUE(platform::create_dir_all(deep).ok());
  ASSERT_TRUE(platform::remove_dir_all(dir / "aa").ok());

  // Linux cannot name this path at all; Windows can, where the system allows it.
  const Path deeper = chain_path(dir.path(), "bb", kDeep);
  auto beyond = platform::create_dir_all(deeper);
  if (beyond) {
    EXPECT_TRUE(platform::metadata(deeper)->is_directory);
  } else {
    EXPECT_TRUE(beyond.error().os_code.has_value()) << beyond.error().message;
  }
  // Whatever was made goes again.
  if (platform::symlink_metadata(dir / "bb")) {
    ASSERT_TRUE(platform::remove_dir_all(dir / "bb").ok());
  }
  EXPECT_FALSE(fs::exists(dir / "bb"));
}

TEST(DeepTree, CreateDirAllLooksForTheDeepestExistingFolderWithoutRecursion) {
  // 8,000 missing levels below a file: the search upwards meets every one of them before the
  // file ends it. The path fits the 32,767 characters of Windows.
  TempDir dir;
  test::write_file(dir / "file", "x");
  const Path below = chain_path(dir / "file", "a", 8000);
  auto created = platform::create_dir_all(below);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().os_code.has_value()) << created.error().message;
  EXPECT_EQ(test::read_file(dir / "file"), "x");
}

TEST(DeepTree, WalkAndRemovalGetThroughATreeDeeperThanAPathCanName) {
  TempDir dir;
  ASSERT_TRUE(test::make_folder_chain(dir.path(), "dd", kDeep));

  // Every level that a path can name comes in depth order; a level beyond that is one error
  // item, and the walk ends.
  for (const bool contents_first : {false, true}) {
    Walker walker(dir / "dd", WalkOptions{.min_depth = 0, .contents_first = contents_first});
    std::size_t items = 0;
    std::size_t errors = 0;
    bool leaf = false;
    while (auto item = walker.next()) {
      if (!*item) {
        ++errors;
        continue;
      }
      ++items;
      if (!item->value().is_directory)
        leaf = true;
    }
    if (errors == 0) {
      EXPECT_TRUE(leaf);
      EXPECT_EQ(items, kDeep + 1);
    } else {
      EXPECT_EQ(errors, 1u);
      EXPECT_FALSE(leaf);
      EXPECT_GT(items, 100u);
    }
  }

  // The copy goes as deep as paths go; beyond that it fails with the system's error.
  auto copied = copy_dir_recursive(dir / "dd", dir / "copy" / "dd");
  if (copied) {
    EXPECT_TRUE(test::folder_chain_complete(dir / "copy", "dd", kDeep));
  } else {
    EXPECT_TRUE(copied.error().os_code.has_value()) << copied.error().message;
  }

  auto removed = platform::remove_dir_all(dir / "dd");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_FALSE(fs::exists(dir / "dd"));
  removed = platform::remove_dir_all(dir / "copy");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(DeepTree, CopyClearingAndMoveOfADeepTree) {
  TempDir dir;
  ASSERT_TRUE(test::make_folder_chain(dir / "source", "cc", kNameable));
  ASSERT_TRUE(test::make_folder_chain(dir / "other", "cc", 2));

  auto copied = copy_dir_recursive(dir / "source", dir / "copy");
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  EXPECT_TRUE(test::folder_chain_complete(dir / "copy", "cc", kNameable));

  // What the reference names goes, files before their folders, to the top.
  auto cleared = remove_old_files(dir / "source", dir / "copy");
  ASSERT_TRUE(cleared.ok()) << cleared.error().message;
  EXPECT_TRUE(fs::is_empty(dir / "copy"));

  // A folder that cannot be renamed into place (its counterpart holds entries) is merged by a
  // copy, and the whole deep source then removed.
  auto moved = move_dir_contents(dir / "source", dir / "other");
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  EXPECT_TRUE(test::folder_chain_complete(dir / "other", "cc", kNameable));
  EXPECT_TRUE(test::folder_chain_complete(dir / "other", "cc", 2));
  EXPECT_TRUE(fs::is_empty(dir / "source"));

  ASSERT_TRUE(platform::remove_dir_all(dir / "other").ok());
}

}  // namespace
}  // namespace quayline
