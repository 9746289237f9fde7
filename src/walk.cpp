/*
 * Walks a tree depth first with an explicit stack of levels. Each directory's listing is read in
 * full when the directory is entered, and each call to next hands out one entry. A subdirectory is
 * entered as soon as it is reached; with contents first it is yielded after its listing is used
 * up. Open, read and path failures are stored as error items in the listing, so the caller meets
 * them in order and the walk continues. Also strips a leading path prefix component by component.
 */
#include "walk.h"

#include <utility>

#include "path_terms.h"
#include "platform/path.h"

namespace quayline {

namespace {

Error walk_error(const Path& path, Error cause) {
  std::string message =
      "IO error for operation on " + platform::path_to_utf8_lossy(path) + ": " + cause.message;
  return error_with_cause(std::move(message), std::move(cause));
}

// A failed read of a listing's next entry: no path is known.
Error walk_error_without_path(Error cause) {
  std::string message = cause.message;
  return error_with_cause(std::move(message), std::move(cause));
}

}  // namespace

Walker::Walker(Path start, WalkOptions options) : start_(std::move(start)), options_(options) {}

Walker::Level Walker::read_level(const WalkItem& directory) {
  Level level;
  auto reader = platform::DirReader::open(directory.system_path);
  if (!reader) {
    // An unopenable directory still gets a level, holding just this error, so it is popped like
    // any other.
    level.entries.emplace_back(walk_error(directory.path, std::move(reader).error()));
    return level;
  }
  for (;;) {
    auto entry = reader->next();
    if (!entry) {
      // A listing that failed once is not read any further.
      level.entries.emplace_back(walk_error_without_path(std::move(entry).error()));
      break;
    }
    if (!*entry)
      break;
    auto system_path = platform::listed_entry_path(directory.system_path, (*entry)->name);
    if (!system_path) {
      level.entries.emplace_back(walk_error(directory.path, std::move(system_path).error()));
      break;
    }
    WalkItem item;
    item.path = join_name(directory.path, (*entry)->name);
    item.system_path = std::move(*system_path);
    item.depth = directory.depth + 1;
    item.is_directory = (*entry)->is_directory;
    item.is_symlink = (*entry)->is_symlink;
    level.entries.emplace_back(std::move(item));
  }
  return level;
}

bool Walker::enter(const WalkItem& item) {
  // min_depth decides only whether the item is yielded: a directory below it is still listed, so
  // its contents are walked.
  const bool wanted = item.depth >= options_.min_depth;
  if (!item.is_directory)
    return wanted;
  Level level = read_level(item);
  // Contents first: the directory is parked on its own level and yielded when that level is
  // popped; below min_depth it is never yielded.
  if (options_.contents_first) {
    if (wanted)
      level.directory = item;
    stack_.push_back(std::move(level));
    return false;
  }
  stack_.push_back(std::move(level));
  return wanted;
}

std::optional<Result<WalkItem>> Walker::next() {
  if (!started_) {
    started_ = true;
    WalkItem root;
    root.path = start_;
    root.system_path = start_;
    // Symlink metadata gives the start's own type, so a start that is a link is recorded as a link
    // before it is followed.
    auto own = platform::symlink_metadata(start_);
    if (!own)
      return Result<WalkItem>(walk_error(start_, std::move(own).error()));
    root.is_symlink = own->is_symlink;
    root.is_directory = own->is_directory;
    // "link/" reads as the folder behind the link; whether the start is a link is asked of the
    // path without its trailing separators.
    if (const Path bare = without_trailing_separators(start_);
        !root.is_symlink && bare.native().size() != start_.native().size()) {
      if (auto bare_own = platform::symlink_metadata(bare); bare_own && bare_own->is_symlink)
        root.is_symlink = true;
    }
    // The start path is followed when it is a link.
    if (own->is_symlink) {
      auto followed = platform::metadata(start_);
      if (!followed)
        return Result<WalkItem>(walk_error(start_, std::move(followed).error()));
      root.is_directory = followed->is_directory;
    }
    if (enter(root))
      return Result<WalkItem>(std::move(root));
  }
  while (!stack_.empty()) {
    Level& top = stack_.back();
    if (top.position < top.entries.size()) {
      // The position moves on before entering, so the entry counts as consumed even when entering
      // pushes a new level on top.
      Result<WalkItem> entry = std::move(top.entries[top.position++]);
      if (!entry)
        return entry;
      WalkItem item = std::move(entry).value();
      if (enter(item))
        return Result<WalkItem>(std::move(item));
      continue;
    }
    std::optional<WalkItem> directory = std::move(top.directory);
    stack_.pop_back();
    if (directory)
      return Result<WalkItem>(std::move(*directory));
  }
  return std::nullopt;
}

std::optional<Path> strip_path_prefix(const Path& path, const Path& prefix) {
  const auto meaningful = [](const Path& element) {
    return !element.empty() && element != Path(".");
  };
  auto p = path.begin();
  auto q = prefix.begin();
  for (;;) {
    while (p != path.end() && !meaningful(*p))
      ++p;
    while (q != prefix.end() && !meaningful(*q))
      ++q;
    if (q == prefix.end())
      break;
    // Example: path "a/./b/c" with prefix "a/b" skips ".", matches "a" and "b", and leaves "c";
    // with prefix "a/x" the result is none.
    if (p == path.end() || *p != *q)
      return std::nullopt;
    ++p;
    ++q;
  }
  Path rest;
  for (; p != path.end(); ++p) {
    if (meaningful(*p))
      rest /= *p;
  }
  return rest;
}

}  // namespace quayline
