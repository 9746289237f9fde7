#include <cstdint>
#include <string>

#include "commands.h"
#include "log.h"
#include "platform/fs.h"
#include "quoted_path.h"
#include "walk.h"

namespace quayline {

namespace {

// The entries below `directory` that the walk yields without error.
std::uint64_t count_items(const Path& directory) {
  std::uint64_t count = 0;
  Walker walk(directory, WalkOptions{.min_depth = 1});
  while (auto item = walk.next()) {
    if (item->ok())
      ++count;
  }
  return count;
}

}  // namespace

Status delete_path(const Path& path) {
  const std::string shown = quote_path(path);
  if (!platform::metadata(path))
    return make_error("Path does not exist: " + shown, ErrorKind::NotFound);
  const auto metadata = platform::metadata(path);
  if (!metadata)
    return metadata.error();

  if (!metadata->is_directory && !metadata->is_symlink) {
    log_info("Deleting file: " + shown);
    if (Status removed = platform::remove_file(path); !removed)
      return removed;
    log_info("File deleted successfully: " + shown);
    return success();
  }
  if (metadata->is_directory && !metadata->is_symlink) {
    log_info("Deleting directory: " + shown);
    const std::uint64_t count = count_items(path);
    log_info("Directory contains " + std::to_string(count) + " items (including subdirectories)");
    if (Status removed = platform::remove_dir_all(path); !removed)
      return removed;
    log_info("Directory deleted successfully: " + shown);
    return success();
  }
  return make_error("Path is neither a file nor a directory: " + shown, ErrorKind::InvalidInput);
}

}  // namespace quayline
