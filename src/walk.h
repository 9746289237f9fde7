// A recursive directory walk: depth first, in the system's listing order.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "error.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace quayline {

struct WalkOptions {
  std::size_t min_depth = 0;    // 1 leaves out the start path
  bool contents_first = false;  // a directory after its contents
};

struct WalkItem {
  // The start path as given, below it joined with the names that the listings gave.
  Path path;
  // The path by which the walk reaches the item: the start path as given, below it the listed
  // names exactly as listed (platform::listed_entry_path). What reads or changes the item
  // itself uses this path; messages show `path`.
  Path system_path{};
  std::size_t depth = 0;
  bool is_directory = false;  // a directory that is not a link (the start path: links followed)
  bool is_symlink = false;    // a symbolic link or junction (the start path: before following it)
};

// Yields the start path (unless min_depth is 1), then every entry below it. The walk goes into
// a start path that is a link to a directory, never into links below it. An unreadable start
// path, listing or entry is yielded as an error ("IO error for operation on {path}: {text}",
// with the OS error as its cause) and the walk goes on.
class Walker {
 public:
  Walker(Path start, WalkOptions options = {});
  // The next item, an error item, or none at the end of the walk.
  std::optional<Result<WalkItem>> next();

 private:
  // One directory being walked: its listing, read in full when the directory is reached.
  struct Level {
    std::vector<Result<WalkItem>> entries;
    std::size_t position = 0;
    // Contents first: the directory itself, yielded once its listing is used up.
    std::optional<WalkItem> directory;
  };
  // Whether `item` itself is yielded now; a directory's listing is opened on the way.
  bool enter(const WalkItem& item);
  Level read_level(const WalkItem& directory);

  Path start_;
  WalkOptions options_;
  bool started_ = false;
  std::vector<Level> stack_;
};

// `path` without the leading components that make up `prefix`; none when `prefix` does not
// lead `path`. "." components and doubled separators are ignored.
std::optional<Path> strip_path_prefix(const Path& path, const Path& prefix);

}  // namespace quayline
