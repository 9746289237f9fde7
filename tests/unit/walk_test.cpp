/*
 * Exercises Walker by draining next() into a record of items, errors and their joint order. The
 * tests build small trees in a temporary folder. They check item counts, depths and folder flags,
 * and where each folder falls relative to its contents. They compare sibling order with a fresh
 * read of the folder's platform listing. They also cover error text for a missing start and for a
 * folder that vanishes mid-walk, symbolic links, and strip_path_prefix.
 */
#include "walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "support/harness.h"
#include "support/links.h"

namespace quayline {
namespace {

using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

struct Walked {
  std::vector<WalkItem> items;
  std::vector<Error> errors;
  // Item and error positions in one sequence: "item:<relative path>" or "error".
  std::vector<std::string> sequence;
};

// Gives the path below the root in generic form, "" for the root itself. A path outside the root
// comes back with a leading "?", so a mismatch shows in the output instead of being lost.
std::string relative_text(const Path& path, const Path& root) {
  auto rest = strip_path_prefix(path, root);
  return rest ? rest->generic_string() : "?" + path.generic_string();
}

// Calls next() until it returns nothing. Each result is either an item or an error, and both also
// go into sequence, so tests can check where an error fell among the items.
Walked walk(const Path& root, WalkOptions options = {}) {
  Walked walked;
  Walker walker(root, options);
  while (auto item = walker.next()) {
    if (*item) {
      walked.sequence.push_back("item:" + relative_text(item->value().path, root));
      walked.items.push_back(item->value());
    } else {
      walked.sequence.push_back("error");
      walked.errors.push_back(item->error());
    }
  }
  return walked;
}

// Lists names in the order the platform returns them. A failed open gives an empty list, and the
// loop stops at the end of the listing or at the first failed read.
std::vector<std::string> listing_order(const Path& directory) {
  std::vector<std::string> names;
  auto reader = platform::DirReader::open(directory);
  while (reader) {
    auto next = reader->next();
    if (!next || !*next)
      break;
    names.push_back(Path((*next)->name).generic_string());
  }
  return names;
}

// a/ (x, y/ (z), w), b, c/ (empty)
void make_tree(const Path& root) {
  write_file(root / "a" / "x", "x");
  write_file(root / "a" / "y" / "z", "z");
  write_file(root / "a" / "w", "w");
  write_file(root / "b", "b");
  fs::create_directories(root / "c");
}

// Checks the order rules: every item below the root is in its parent's listing order among
// its siblings, each folder's sub-tree is contiguous, and a folder comes before (or after)
// all of its contents.
void check_order(const Walked& walked, const Path& root, bool contents_first) {
  std::vector<std::string> paths;
  for (const auto& item : walked.items)
    paths.push_back(relative_text(item.path, root));
  // Maps each relative path to its index in the walk, so positions of folders and siblings can be
  // looked up by name.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < paths.size(); ++i)
    position[paths[i]] = i;
  for (const auto& item : walked.items) {
    if (!item.is_directory)
      continue;
    const std::string dir = relative_text(item.path, root);
    // The root's relative text is empty, so its prefix is empty and every other path is inside it.
    // Other folders need the trailing "/" so that "a" does not claim "ab".
    const std::string prefix = dir.empty() ? "" : dir + "/";
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Both the empty path (the root) and the folder itself are left out of its contents.
      if (!paths[i].empty() && paths[i].rfind(prefix, 0) == 0 && paths[i] != dir)
        inside.push_back(i);
    }
    if (inside.empty())
      continue;
    const std::size_t first = inside.front();
    const std::size_t last = inside.back();
    // The indexes are ascending, so the sub-tree is contiguous exactly when first to last spans as
    // many positions as there are contents. For example, indexes 2, 3, 4 give 4-2+1 = 3.
    EXPECT_EQ(last - first + 1, inside.size()) << "sub-tree of " << dir << " is not contiguous";
    if (contents_first) {
      // With contents first, the folder comes right after its last content; otherwise it comes
      // right before its first.
      EXPECT_EQ(position[dir], last + 1) << dir;
    } else {
      EXPECT_EQ(position[dir] + 1, first) << dir;
    }
    // Siblings in listing order.
    std::vector<std::string> siblings;
    for (const std::string& name : listing_order(item.path))
      siblings.push_back(prefix + name);
    std::vector<std::size_t> at;
    for (const std::string& sibling : siblings)
      at.push_back(position.at(sibling));
    // Positions that rise along the listing mean the walk kept that order.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "siblings in " << dir;
  }
}

TEST(Walk, DirectoryBeforeContentsDepthFirstInListingOrder) {
  TempDir dir;
  const Path root = dir / "root";
  make_tree(root);
  const Walked walked = walk(root);
  ASSERT_TRUE(walked.errors.empty());
  // Eight items: the root, a, a/x, a/y, a/y/z, a/w, b and the empty folder c.
  ASSERT_EQ(walked.items.size(), 8u);
  EXPECT_EQ(walked.items.front().path, root);
  EXPECT_EQ(walked.items.front().depth, 0u);
  EXPECT_TRUE(walked.items.front().is_directory);
  check_order(walked, root, false);

  std::map<std::string, std::pair<std::size_t, bool>> seen;
  for (const auto& item : walked.items)
    seen[relative_text(item.path, root)] = {item.depth, item.is_directory};
  const std::map<std::string, std::pair<std::size_t, bool>> expected = {
      {"", {0, true}},       {"a", {1, true}},    {"a/x", {2, false}}, {"a/y", {2, true}},
      {"a/y/z", {3, false}}, {"a/w", {2, false}}, {"b", {1, false}},   {"c", {1, true}}};
  EXPECT_EQ(seen, expected);
}

TEST(Walk, ContentsFirstWithoutTheStartPath) {
  TempDir dir;
  const Path root = dir / "root";
  make_tree(root);
  // min_depth 1 drops the start path, so seven of the eight items remain.
  const Walked walked = walk(root, {.min_depth = 1, .contents_first = true});
  ASSERT_TRUE(walked.errors.empty());
  ASSERT_EQ(walked.items.size(), 7u);
  for (const auto& item : walked.items)
    EXPECT_NE(item.path, root);
  check_order(walked, root, true);

  const Walked with_root = walk(root, {.min_depth = 0, .contents_first = true});
  ASSERT_EQ(with_root.items.size(), 8u);
  // With contents first and the root included, the root comes last, after everything below it.
  EXPECT_EQ(with_root.items.back().path, root);
}

TEST(Walk, AFileStartPathIsTheOnlyItem) {
  TempDir dir;
  write_file(dir / "file", "x");
  const Walked walked = walk(dir / "file");
  // The file's path relative to itself is empty, hence "item:".
  ASSERT_EQ(walked.sequence, (std::vector<std::string>{"item:"}));
  EXPECT_FALSE(walked.items[0].is_directory);
  // A file has nothing at depth 1, so min_depth 1 leaves the walk empty.
  EXPECT_TRUE(walk(dir / "file", {.min_depth = 1}).sequence.empty());
}

TEST(Walk, AMissingStartPathIsOneErrorWithThePathAndTheSystemText) {
  TempDir dir;
  const Path missing = dir / "missing";
  // WalkOptions{1, true} is min_depth 1 with contents first. A missing start is still one error,
  // even when the start would not be an item.
  for (const WalkOptions& options : {WalkOptions{}, WalkOptions{1, true}}) {
    const Walked walked = walk(missing, options);
    ASSERT_EQ(walked.sequence, (std::vector<std::string>{"error"}));
    const Error& error = walked.errors[0];
    // The error wraps exactly one cause. That cause carries the system code and the plain system
    // text for it, with no deeper causes.
    ASSERT_EQ(error.causes.size(), 1u);
    const Error& cause = error.causes[0];
    ASSERT_TRUE(cause.os_code.has_value());
    EXPECT_EQ(cause.message, platform::os_error(*cause.os_code).message);
    // The outer message gives the operation and the path, then the system text and the code in
    // "(os error N)" form.
    EXPECT_EQ(error.message, "IO error for operation on " + platform::path_to_utf8_lossy(missing) +
                                 ": " + platform::os_error_text(*cause.os_code) + " (os error " +
                                 std::to_string(*cause.os_code) + ")");
    EXPECT_EQ(error.kind, ErrorKind::NotFound);
    EXPECT_TRUE(cause.causes.empty());
  }
}

TEST(Walk, AFolderThatCannotBeListedIsFollowedByAnErrorAndTheWalkGoesOn) {
  TempDir dir;
  const Path root = dir / "root";
  for (int i = 0; i < 4; ++i)
    write_file(root / ("file" + std::to_string(i)), "x");
  // The counter gives every attempt a new name, so a removed folder's name is never reused.
  int attempt = 0;
  // A fresh folder that is not the first of the listing, so that an item comes before it.
  const auto make_folder = [&] {
    for (;;) {
      const std::string name = "gone" + std::to_string(attempt++);
      write_file(root / name / "inside", "x");
      // Listing position is up to the platform, so names are tried until one is not first.
      if (listing_order(root).front() != name)
        return name;
      fs::remove_all(root / name);
    }
  };

  // Both orders are checked, each with a new folder, since the previous one was removed during its
  // walk.
  for (bool contents_first : {false, true}) {
    const std::string gone = make_folder();
    const std::vector<std::string> names = listing_order(root);
    Walker walker(root, {.min_depth = 0, .contents_first = contents_first});
    std::vector<std::string> sequence;
    while (auto item = walker.next()) {
      // The root's listing is read by now; the folder vanishes before its own is read.
      if (sequence.empty())
        fs::remove_all(root / gone);
      if (*item) {
        sequence.push_back(relative_text(item->value().path, root));
      } else {
        // rfind at position 0 checks that the message starts with the prefix for the vanished
        // folder's path.
        EXPECT_EQ(
            item->error().message.rfind(
                "IO error for operation on " + platform::path_to_utf8_lossy(root / gone) + ": ", 0),
            0u)
            << item->error().message;
        EXPECT_EQ(item->error().causes.size(), 1u);
        sequence.push_back("error");
      }
    }
    std::vector<std::string> expected;
    // The root comes first, or last with contents first, and every listed name appears once. The
    // error falls right after the vanished folder's item, or right before it with contents first,
    // where a folder follows its contents.
    if (!contents_first)
      expected.push_back("");
    for (const std::string& name : names) {
      if (name == gone && contents_first)
        expected.push_back("error");
      expected.push_back(name);
      if (name == gone && !contents_first)
        expected.push_back("error");
    }
    if (contents_first)
      expected.push_back("");
    EXPECT_EQ(sequence, expected) << "contents first: " << contents_first;
  }
}

TEST(Walk, LinksBelowTheStartAreNotEnteredButAStartLinkIs) {
  if (!test::symlinks_usable())
    GTEST_SKIP() << "symbolic links are only tested on Linux: Wine makes none";
  TempDir dir;
  write_file(dir / "outside" / "file", "x");
  write_file(dir / "tree" / "own", "x");
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "link");
  fs::create_directory_symlink(dir / "tree", dir / "start-link");

  // The folder link inside the tree is reported but not entered, so the target's "file" is absent.
  const Walked walked = walk(dir / "tree");
  ASSERT_TRUE(walked.errors.empty());
  std::vector<std::string> paths;
  for (const auto& item : walked.items) {
    paths.push_back(relative_text(item.path, dir / "tree"));
    // Below the start, a link to a folder is reported as a link, not as a folder.
    if (paths.back() == "link") {
      EXPECT_FALSE(item.is_directory);
      EXPECT_TRUE(item.is_symlink);
    }
  }
  // Sorted, because sibling order follows the platform listing.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"", "link", "own"}));

  const Walked through = walk(dir / "start-link");
  // Through the start link: the start, plus "link" and "own" below it.
  ASSERT_EQ(through.items.size(), 3u);
  EXPECT_TRUE(through.items[0].is_directory);
  EXPECT_TRUE(through.items[0].is_symlink);

  // A dangling start link is an error item.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A start link with no target gives one error and no item.
  EXPECT_EQ(walk(dir / "dangling").sequence, (std::vector<std::string>{"error"}));
}

TEST(Walk, StripPathPrefix) {
  const Path root = Path("base") / "root";
  EXPECT_EQ(strip_path_prefix(root / "a" / "b", root), Path("a") / "b");
  EXPECT_EQ(strip_path_prefix(root, root), Path());
  // A "." component does not stop the prefix from matching.
  EXPECT_EQ(strip_path_prefix(Path("base") / "." / "root" / "a", root), Path("a"));
  // Matching goes by whole components: "rooted" does not begin with the component "root".
  EXPECT_FALSE(strip_path_prefix(Path("base") / "rooted" / "a", root).has_value());
  EXPECT_FALSE(strip_path_prefix(Path("other"), root).has_value());
}

}  // namespace
}  // namespace quayline
