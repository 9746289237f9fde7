#include "file_ops.h"

#include <string>
#include <thread>
#include <utility>

#include "log.h"
#include "platform/fs.h"
#include "quoted_path.h"
#include "walk.h"

namespace quayline {

namespace {

std::function<void(std::chrono::milliseconds)>& sleep_override() {
  static std::function<void(std::chrono::milliseconds)> sleep;
  return sleep;
}

void sleep_before_retry() {
  if (sleep_override()) {
    sleep_override()(lock_retry_interval);
  } else {
    std::this_thread::sleep_for(lock_retry_interval);
  }
}

}  // namespace

bool is_file_locked(const Error& error) {
  return error.kind == ErrorKind::FileLocked || error.kind == ErrorKind::PermissionDenied;
}

Status with_lock_retry(std::string_view word, const Path& shown_path,
                       const std::function<Status()>& operation) {
  std::int32_t retries_left = lock_retries;
  for (;;) {
    Status result = operation();
    if (result)
      return result;
    // The counter is tested before the error: with no retries left nothing is retried.
    if (retries_left <= 0 || !is_file_locked(result.error()))
      return result;
    log_info(std::string(word) + quote_path(shown_path) + " is locked, retrying... (" +
             std::to_string(retries_left) + " left)");
    sleep_before_retry();
    --retries_left;
  }
}

void set_lock_retry_sleep_for_testing(std::function<void(std::chrono::milliseconds)> sleep) {
  sleep_override() = std::move(sleep);
}

namespace {

// What a visit of one entry asks for: the next entry, or to go into the entry as a folder whose
// entries all come before the next entry of this one.
enum class AfterEntry { Next, Enter };

using EntryVisit =
    std::function<Result<AfterEntry>(const platform::DirEntry&, const Path&, const Path&)>;

// Creates `destination` unless its metadata can be read (an existing one, even a file, is used
// as it is), then reads the listing of `source` in full. A failed read of an entry stays in its
// place in the listing, so the entries before it are handled before it ends the operation.
Result<std::vector<Result<platform::DirEntry>>> read_level(const Path& source,
                                                           const Path& destination) {
  if (!platform::metadata(destination)) {
    if (Status s = platform::create_dir_all(destination); !s)
      return s.error();
  }
  auto reader = platform::DirReader::open(source);
  if (!reader)
    return std::move(reader).error();
  std::vector<Result<platform::DirEntry>> entries;
  for (;;) {
    auto next = reader->next();
    if (!next) {
      entries.emplace_back(std::move(next).error());
      break;
    }
    if (!*next)
      break;
    entries.emplace_back(std::move(**next));
  }
  return entries;
}

// Calls `visit` for each entry of `source` in listing order with the entry's source and
// destination paths, going into the entries the visit asks for, depth first (`destination`, and
// the destination of each folder gone into, is made as read_level says). The first failure ends
// it. The folders being gone into are kept on a stack with only the lengths of their paths, so
// that depth costs neither call stack nor a path per level.
Status for_each_entry_into(const Path& source, const Path& destination, const EntryVisit& visit) {
  struct Level {
    std::vector<Result<platform::DirEntry>> entries;
    std::size_t position = 0;
    std::size_t source_length = 0;
    std::size_t destination_length = 0;
  };
  Path from = source;
  Path to = destination;
  std::vector<Level> levels;
  {
    auto entries = read_level(from, to);
    if (!entries)
      return std::move(entries).error();
    levels.push_back({std::move(*entries), 0, from.native().size(), to.native().size()});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.position == level.entries.size()) {
      levels.pop_back();
      if (!levels.empty()) {
        from = Path(from.native().substr(0, levels.back().source_length));
        to = Path(to.native().substr(0, levels.back().destination_length));
      }
      continue;
    }
    Result<platform::DirEntry>& next = level.entries[level.position++];
    if (!next)
      return std::move(next).error();
    const platform::DirEntry& entry = *next;
    Path entry_from = from / entry.name;
    Path entry_to = to / entry.name;
    auto after = visit(entry, entry_from, entry_to);
    if (!after)
      return std::move(after).error();
    if (*after == AfterEntry::Next)
      continue;
    auto entries = read_level(entry_from, entry_to);
    if (!entries)
      return std::move(entries).error();
    from = std::move(entry_from);
    to = std::move(entry_to);
    levels.push_back({std::move(*entries), 0, from.native().size(), to.native().size()});
  }
  return success();
}

}  // namespace

Status copy_dir_recursive(const Path& source, const Path& destination) {
  return for_each_entry_into(
      source, destination,
      [](const platform::DirEntry& entry, const Path& from, const Path& to) -> Result<AfterEntry> {
        if (entry.is_directory)
          return AfterEntry::Enter;
        if (Status s = with_lock_retry("File ", to, [&] { return platform::copy_file(from, to); });
            !s)
          return s.error();
        return AfterEntry::Next;
      });
}

Status remove_old_files(const Path& reference, const Path& target) {
  Walker walker(reference, WalkOptions{.min_depth = 1, .contents_first = true});
  while (auto item = walker.next()) {
    if (!*item)
      return std::move(*item).error();
    const WalkItem& entry = item->value();
    const std::optional<Path> relative = strip_path_prefix(entry.path, reference);
    if (!relative)
      continue;
    const Path target_path = target / *relative;
    if (!platform::metadata(target_path))
      continue;
    const bool directory_removal = entry.is_directory;
    Status removed = with_lock_retry("Path ", target_path, [&] {
      return directory_removal ? platform::remove_empty_dir(target_path)
                               : platform::remove_file(target_path);
    });
    if (removed)
      continue;
    // A folder that still holds files the reference does not name stays, silently. The lock
    // retry never retries this kind, so testing it afterwards is the same as before the count.
    if (removed.error().kind == ErrorKind::DirectoryNotEmpty)
      continue;
    log_error("Failed to delete " + quote_path(target_path) + ": " + removed.error().message);
    return removed;
  }
  return success();
}

Status restore_from_backup(const Path& backup, const Path& target) {
  log_info("Restoring from backup: " + quote_path(backup));
  if (Status cleared = remove_old_files(backup, target); !cleared) {
    log_error("Failed to clear corrupted files during restore: " + cleared.error().message);
  }
  if (Status copied = copy_dir_recursive(backup, target); !copied)
    return copied;
  log_info("Restore completed successfully");
  return success();
}

namespace {

// Moves one top-level entry by renaming, under the lock retry; a first rename that fails for
// another reason takes the copy.
Status move_entry(const platform::DirEntry& entry, const Path& from, const Path& to) {
  int attempts = 0;
  Status moved = with_lock_retry("Path ", from, [&] {
    ++attempts;
    return platform::rename_path(from, to);
  });
  // Only a first attempt that failed for a reason other than a lock ends after one try
  // and takes the copy; any later failure ends the move.
  if (moved || attempts != 1)
    return moved;
  log_info("Cannot move " + quote_path(from) + ", falling back to copy");
  if (entry.is_directory) {
    if (Status s = copy_dir_recursive(from, to); !s)
      return s;
    return platform::remove_dir_all(from);
  }
  if (Status s = platform::copy_file(from, to); !s)
    return s;
  return platform::remove_file(from);
}

}  // namespace

Status move_dir_contents(const Path& source, const Path& destination) {
  // Only the top level is visited: a folder moves as a whole.
  return for_each_entry_into(
      source, destination,
      [](const platform::DirEntry& entry, const Path& from, const Path& to) -> Result<AfterEntry> {
        const Status moved = move_entry(entry, from, to);
        if (!moved)
          return moved.error();
        return AfterEntry::Next;
      });
}

}  // namespace quayline
