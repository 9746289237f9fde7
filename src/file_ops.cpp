#include "file_ops.h"

#include <array>
#include <string>
#include <thread>
#include <utility>

#include "log.h"
#include "path_terms.h"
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

// A path of a copy or move as messages show it, and the path by which the file layer reaches
// it. At the top both are the path as the caller gave it; below it the first joins the listed
// names (join_name) and the second takes them exactly as listed (platform::listed_entry_path),
// on the destination's side too.
struct TreePath {
  Path shown;
  Path system;
};

using EntryVisit =
    std::function<Result<AfterEntry>(const platform::DirEntry&, const TreePath&, const TreePath&)>;

Result<TreePath> entry_of(const TreePath& folder, const Path::string_type& name) {
  auto system = platform::listed_entry_path(folder.system, name);
  if (!system)
    return std::move(system).error();
  return TreePath{join_name(folder.shown, name), std::move(*system)};
}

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
// that depth costs neither call stack nor a path per level: below the top, a folder's paths
// lead those of its entries.
Status for_each_entry_into(const TreePath& source, const TreePath& destination,
                           const EntryVisit& visit) {
  struct Level {
    std::vector<Result<platform::DirEntry>> entries;
    std::size_t position = 0;
    std::array<std::size_t, 4> lengths{};  // of from.shown, from.system, to.shown, to.system
  };
  const auto lengths_of = [](const TreePath& from, const TreePath& to) {
    return std::array<std::size_t, 4>{from.shown.native().size(), from.system.native().size(),
                                      to.shown.native().size(), to.system.native().size()};
  };
  const auto cut = [](const Path& path, std::size_t length) {
    return Path(path.native().substr(0, length));
  };
  TreePath from = source;
  TreePath to = destination;
  std::vector<Level> levels;
  {
    auto entries = read_level(from.system, to.system);
    if (!entries)
      return std::move(entries).error();
    levels.push_back({std::move(*entries), 0, lengths_of(from, to)});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.position == level.entries.size()) {
      levels.pop_back();
      if (levels.size() == 1) {
        from = source;
        to = destination;
      } else if (!levels.empty()) {
        const std::array<std::size_t, 4>& lengths = levels.back().lengths;
        from = {cut(from.shown, lengths[0]), cut(from.system, lengths[1])};
        to = {cut(to.shown, lengths[2]), cut(to.system, lengths[3])};
      }
      continue;
    }
    Result<platform::DirEntry>& next = level.entries[level.position++];
    if (!next)
      return std::move(next).error();
    const platform::DirEntry& entry = *next;
    auto entry_from = entry_of(from, entry.name);
    if (!entry_from)
      return std::move(entry_from).error();
    auto entry_to = entry_of(to, entry.name);
    if (!entry_to)
      return std::move(entry_to).error();
    auto after = visit(entry, *entry_from, *entry_to);
    if (!after)
      return std::move(after).error();
    if (*after == AfterEntry::Next)
      continue;
    auto entries = read_level(entry_from->system, entry_to->system);
    if (!entries)
      return std::move(entries).error();
    from = std::move(*entry_from);
    to = std::move(*entry_to);
    levels.push_back({std::move(*entries), 0, lengths_of(from, to)});
  }
  return success();
}

Status copy_tree(const TreePath& source, const TreePath& destination) {
  return for_each_entry_into(
      source, destination,
      [](const platform::DirEntry& entry, const TreePath& from,
         const TreePath& to) -> Result<AfterEntry> {
        if (entry.is_directory)
          return AfterEntry::Enter;
        if (Status s = with_lock_retry("File ", to.shown,
                                       [&] { return platform::copy_file(from.system, to.system); });
            !s)
          return s.error();
        return AfterEntry::Next;
      });
}

}  // namespace

Status copy_dir_recursive(const Path& source, const Path& destination) {
  return copy_tree({source, source}, {destination, destination});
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
Status move_entry(const platform::DirEntry& entry, const TreePath& from, const TreePath& to) {
  int attempts = 0;
  Status moved = with_lock_retry("Path ", from.shown, [&] {
    ++attempts;
    return platform::rename_path(from.system, to.system);
  });
  // Only a first attempt that failed for a reason other than a lock ends after one try
  // and takes the copy; any later failure ends the move.
  if (moved || attempts != 1)
    return moved;
  log_info("Cannot move " + quote_path(from.shown) + ", falling back to copy");
  if (entry.is_directory) {
    if (Status s = copy_tree(from, to); !s)
      return s;
    return platform::remove_dir_all(from.system);
  }
  if (Status s = platform::copy_file(from.system, to.system); !s)
    return s;
  return platform::remove_file(from.system);
}

}  // namespace

Status move_dir_contents(const Path& source, const Path& destination) {
  // Only the top level is visited: a folder moves as a whole.
  return for_each_entry_into({source, source}, {destination, destination},
                             [](const platform::DirEntry& entry, const TreePath& from,
                                const TreePath& to) -> Result<AfterEntry> {
                               const Status moved = move_entry(entry, from, to);
                               if (!moved)
                                 return moved.error();
                               return AfterEntry::Next;
                             });
}

}  // namespace quayline
