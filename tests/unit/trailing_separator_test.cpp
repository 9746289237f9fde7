// A path spelled with trailing separators: "link/" must still be taken as the link.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "file_ops.h"
#include "path_terms.h"
#include "platform/fs.h"
#include "support/harness.h"
#include "support/links.h"
#include "walk.h"

namespace quayline {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Copies the text into a PathString and measures it with length_without_trailing_separators. It
// then cuts the original view to that length so cases compare plain strings. For example,
// "/app/link//" gives 9, which is "/app/link".
std::string without_trailing(std::string_view path, PathStyle style) {
  const PathString text(path.begin(), path.end());
  const std::size_t length = length_without_trailing_separators(text, style);
  return std::string(path.substr(0, length));
}

// Only trailing separators go. A root keeps its own separator: "/", a drive root, a share root
// after server and share, and the root after a "\\?\" prefix.
TEST(TrailingSeparators, AreDroppedAndRootsKeepTheirs) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* bare;
  };
  const Case cases[] = {
      {PathStyle::Posix, "link/", "link"},
      {PathStyle::Posix, "/app/link//", "/app/link"},
      {PathStyle::Posix, "/app/link", "/app/link"},
      {PathStyle::Posix, "link\\", "link\\"},
      {PathStyle::Posix, "/", "/"},
      {PathStyle::Posix, "///", "/"},
      {PathStyle::Posix, "", ""},
      {PathStyle::Posix, "./", "."},
      {PathStyle::Windows, "link\\", "link"},
      {PathStyle::Windows, "link/", "link"},
      {PathStyle::Windows, "C:\\app\\link\\/\\", "C:\\app\\link"},
      {PathStyle::Windows, "C:\\", "C:\\"},
      {PathStyle::Windows, "C:/", "C:/"},
      {PathStyle::Windows, "C:\\\\", "C:\\"},
      {PathStyle::Windows, "C:", "C:"},
      {PathStyle::Windows, "C:link\\", "C:link"},
      {PathStyle::Windows, "\\", "\\"},
      {PathStyle::Windows, "\\app\\", "\\app"},
      {PathStyle::Windows, "\\\\server\\share\\", "\\\\server\\share\\"},
      {PathStyle::Windows, "\\\\server\\share", "\\\\server\\share"},
      {PathStyle::Windows, "\\\\server\\share\\link\\", "\\\\server\\share\\link"},
      {PathStyle::Windows, "\\\\?\\C:\\", "\\\\?\\C:\\"},
      {PathStyle::Windows, "\\\\?\\C:\\app\\link\\", "\\\\?\\C:\\app\\link"},
      // In the "\\?\" form only "\" separates.
      {PathStyle::Windows, "\\\\?\\C:\\app\\link/", "\\\\?\\C:\\app\\link/"},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share\\"},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\link\\", "\\\\?\\UNC\\server\\share\\link"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_trailing(c.path, c.style), c.bare)
        << c.path << (c.style == PathStyle::Windows ? " (Windows)" : " (POSIX)");
  }
}

// Returns "(none)" when parent_length returns the whole size, which the table expects for roots
// and the empty path. Otherwise it cuts the text to the parent's length. For example, "/app" gives
// 1, which is "/".
std::string parent_of(std::string_view path, PathStyle style) {
  const PathString text(path.begin(), path.end());
  const std::size_t length = parent_length(text, style);
  return length == text.size() ? "(none)" : std::string(path.substr(0, length));
}

// The parents that the creation of a folder with its missing parents climbs through.
TEST(TrailingSeparators, TheParentOfAPathIgnoresThemAndKeepsRoots) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* parent;
  };
  const Case cases[] = {
      {PathStyle::Posix, "/app/a/b", "/app/a"},
      {PathStyle::Posix, "/app/a/b//", "/app/a"},
      {PathStyle::Posix, "/app//a", "/app"},
      {PathStyle::Posix, "/app", "/"},
      {PathStyle::Posix, "app", ""},
      {PathStyle::Posix, "app/..", "app"},
      {PathStyle::Posix, "/", "(none)"},
      {PathStyle::Posix, "", "(none)"},
      {PathStyle::Windows, "C:\\app\\a", "C:\\app"},
      {PathStyle::Windows, "C:\\app/a\\", "C:\\app"},
      {PathStyle::Windows, "C:\\app", "C:\\"},
      {PathStyle::Windows, "C:app", "C:"},
      {PathStyle::Windows, "C:\\", "(none)"},
      {PathStyle::Windows, "\\\\server\\share\\app", "\\\\server\\share\\"},
      {PathStyle::Windows, "\\\\server\\share\\", "(none)"},
      {PathStyle::Windows, "\\\\?\\C:\\app\\a", "\\\\?\\C:\\app"},
      {PathStyle::Windows, "\\\\?\\C:\\app", "\\\\?\\C:\\"},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\app", "\\\\?\\UNC\\server\\share\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_of(c.path, c.style), c.parent)
        << c.path << (c.style == PathStyle::Windows ? " (Windows)" : " (POSIX)");
  }
}

TEST(TrailingSeparators, AFolderSpelledWithOneIsStillRemovedWalkedAndCopied) {
  TempDir dir;
  write_file(dir / "tree" / "a", "a");
  write_file(dir / "tree" / "sub" / "b", "b");
  // Joining an empty name appends a separator, so the start path is spelled "tree/".
  const Path spelled = dir / "tree" / "";

  std::size_t items = 0;
  // min_depth 0 makes the walk report the start path as well as what lies below it.
  Walker walker(spelled, WalkOptions{.min_depth = 0});
  while (auto item = walker.next()) {
    ASSERT_TRUE(item->ok());
    // Depth 0 is the start path itself. Despite its separator, it must be reported as a folder and
    // not as a link.
    if (item->value().depth == 0) {
      EXPECT_TRUE(item->value().is_directory);
      EXPECT_FALSE(item->value().is_symlink);
    }
    ++items;
  }
  // Four items: the start folder, "a", "sub" and "sub/b".
  EXPECT_EQ(items, 4u);

  // The destination is also spelled with a trailing separator. The file read below shows the tree
  // landed under "copy".
  ASSERT_TRUE(copy_dir_recursive(spelled, dir / "copy" / "").ok());
  EXPECT_EQ(read_file(dir / "copy" / "sub" / "b"), "b");

  auto removed = platform::remove_dir_all(spelled);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  // The check uses the bare name: the separator must not stop the folder itself from being
  // removed.
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(TrailingSeparators, ALinkSpelledWithOneIsTheLink) {
  if (!test::symlinks_usable())
    GTEST_SKIP() << "symbolic links are only tested on Linux: Wine makes none";
  TempDir dir;
  write_file(dir / "outside" / "kept", "kept");
  write_file(dir / "outside" / "sub" / "kept", "kept too");
  fs::create_directory_symlink(dir / "outside", dir / "link");
  // Under usual POSIX resolution, "link/" names the folder the link points to. The cases below
  // expect the link itself instead.
  const Path spelled = dir / "link" / "";

  // The walk goes into the start link and reports it as a link.
  std::size_t below = 0;
  Walker walker(spelled, WalkOptions{.min_depth = 0});
  while (auto item = walker.next()) {
    ASSERT_TRUE(item->ok());
    if (item->value().depth == 0) {
      EXPECT_TRUE(item->value().is_symlink);
      EXPECT_TRUE(item->value().is_directory);
    } else {
      ++below;
    }
  }
  // Three entries of the link's target lie below the start: "kept", "sub" and "sub/kept".
  EXPECT_EQ(below, 3u);

  // The tree copy reads through it.
  ASSERT_TRUE(copy_dir_recursive(spelled, dir / "copy").ok());
  EXPECT_EQ(read_file(dir / "copy" / "sub" / "kept"), "kept too");
  // The copy is a real folder, not a second link to the target.
  EXPECT_FALSE(fs::is_symlink(dir / "copy"));

  // The tree removal takes the link alone.
  auto removed = platform::remove_dir_all(spelled);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  // symlink_status looks at the link itself, not its target. The target still exists and is
  // checked next.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_file(dir / "outside" / "kept"), "kept");
  EXPECT_EQ(read_file(dir / "outside" / "sub" / "kept"), "kept too");

  // The link is made again to check that two trailing separators act like one.
  fs::create_directory_symlink(dir / "outside", dir / "link");
  Path doubled = dir / "link";
  // += appends the text without adding a separator, giving "link//".
  doubled += "//";
  removed = platform::remove_dir_all(doubled);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_file(dir / "outside" / "kept"), "kept");
}

}  // namespace
}  // namespace quayline
