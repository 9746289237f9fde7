#include <cstdint>
#include <string>

#include "commands.h"
#include "log.h"
#include "path_terms.h"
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

Status delete_path(const Path& given) {
  // Messages show the path as the caller gave it; the file system sees it with its "." and ".."
  // components resolved, as the Windows system reads it: "dir/." is dir, and "link/sub/.." is
  // the link itself, never the folder it leads to.
  const std::string shown = quote_path(given);
  if (names_root(given))
    return make_error("Refusing to delete a root directory: " + shown, ErrorKind::InvalidInput);
  // The folder the tool runs in, or one that holds it: its removal could only empty it and
  // then fail.
  if (names_current_folder_or_above(given)) {
    return make_error("Refusing to delete the current directory or a directory above it: " + shown,
                      ErrorKind::InvalidInput);
  }
  const Path path = resolve_dot_components(given);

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
