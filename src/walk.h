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
  Path path;
  std::size_t depth = 0;
  bool is_directory = false;  // a directory that is not a link (the start path: links followed)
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
  struct Level {
    Path directory;
    std::size_t depth;
    std::optional<platform::DirReader> reader;
  };
  Path start_;
  WalkOptions options_;
  bool started_ = false;
  std::vector<Level> stack_;
  std::vector<WalkItem> pending_directories_;  // contents-first: yielded when their level ends
};

}  // namespace quayline
