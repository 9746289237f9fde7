// The replace-from7z subcommand: a whole set of application files from one 7z archive, with a
// backup of what it replaces and a restore when the swap fails part-way.
#include <cstdio>
#include <optional>
#include <string>

#include "archive_7z.h"
#include "commands.h"
#include "file_ops.h"
#include "log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "quoted_path.h"
#include "walk.h"

namespace quayline {
namespace {

// How many numbered variants of a working folder's name are tried before giving up.
constexpr int kMaxNameSuffix = 100;

bool path_exists(const Path& path) {
  return platform::metadata(path).ok();
}

// Whether anything, a dangling link included, already has this name.
bool name_taken(const Path& path) {
  return platform::symlink_metadata(path).ok();
}

// A name for a working folder directly inside `target` that nothing uses yet, neither in
// `target` nor, when given, at the top of the extracted tree, so that the folder never mixes
// with application files, an earlier run's folder or an entry of the archive. The plain name
// is used whenever it is free; otherwise "-1", "-2" ... is added.
Result<Path> unused_folder_name(const Path& target, const std::string& base,
                                const std::optional<Path>& extracted) {
  for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
    const std::string name = suffix == 0 ? base : base + "-" + std::to_string(suffix);
    if (name_taken(target / name) || (extracted && name_taken(*extracted / name)))
      continue;
    return target / name;
  }
  return make_error("No unused name for a working directory in " + quote_path(target) + " (tried " +
                        quote_path(target / base) + " and " + std::to_string(kMaxNameSuffix) +
                        " numbered variants)",
                    ErrorKind::AlreadyExists);
}

std::string backup_time_stamp() {
  const platform::DateTime now = platform::local_now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02u%02u%02u", static_cast<int>(now.year),
                now.month, now.day, now.hour, now.minute, now.second);
  return text;
}

void remove_temp_dir(const Path& temp_dir) {
  (void)platform::remove_dir_all(temp_dir);
}

Status extract_into(const Path& source, const Path& temp_dir) {
  if (Status extracted = extract_7z(source, temp_dir); !extracted) {
    const Error& reader_error = extracted.error();
    Error error =
        make_error("Failed to extract archive: " + reader_error.message, reader_error.kind);
    error.os_code = reader_error.os_code;
    return error;
  }
  // An archive entry with the temporary folder's own name would make the removal phase delete
  // extracted files from the temporary folder itself.
  if (name_taken(temp_dir / temp_dir.filename())) {
    return make_error("Archive contains an entry named like the temporary directory: " +
                          quote_path(temp_dir.filename()),
                      ErrorKind::InvalidData);
  }
  return success();
}

// Copies every file of `target` that the extracted tree replaces into `backup_dir`, and makes a
// folder there for every extracted folder that already exists in `target`. Tried once: a file
// that another process holds makes the backup fail before anything in `target` has changed.
Status back_up_replaced_files(const Path& temp_dir, const Path& target, const Path& backup_dir) {
  if (Status created = platform::create_dir_all(backup_dir); !created)
    return created;
  Walker walker(temp_dir, WalkOptions{.min_depth = 1, .contents_first = false});
  while (std::optional<Result<WalkItem>> item = walker.next()) {
    if (!*item)
      return std::move(*item).error();
    const WalkItem& entry = item->value();
    const std::optional<Path> stripped = strip_path_prefix(entry.path, temp_dir);
    if (!stripped || stripped->empty()) {
      return make_error("Cannot form the path of " + quote_path(entry.path) + " relative to " +
                            quote_path(temp_dir),
                        ErrorKind::InvalidInput);
    }
    const Path& relative = *stripped;
    const Path target_path = target / relative;
    if (!path_exists(target_path))
      continue;
    const Path backup_path = backup_dir / relative;
    if (entry.is_directory) {
      if (Status created = platform::create_dir_all(backup_path); !created)
        return created;
    } else {
      if (Status created = platform::create_dir_all(backup_path.parent_path()); !created)
        return created;
      if (Status copied = platform::copy_file(target_path, backup_path); !copied)
        return copied;
    }
  }
  return success();
}

// Logs the failed phase, restores from the backup when there is one, and removes the
// temporary folder. Returns the phase's error unchanged.
Status fail_swap(std::string_view line, Error error, const std::optional<Path>& backup_dir,
                 const Path& target, const Path& temp_dir) {
  log_error(std::string(line) + error.message);
  if (backup_dir) {
    log_error("Attempting to restore from backup...");
    (void)restore_from_backup(*backup_dir, target);
  }
  remove_temp_dir(temp_dir);
  return error;
}

}  // namespace

Status replace_from_7z(const Path& source, const Path& target, bool skip_backup,
                       bool delete_source) {
  if (!path_exists(source))
    return make_error("Archive file does not exist: " + quote_path(source), ErrorKind::NotFound);
  if (!path_exists(target)) {
    return make_error("Target directory does not exist: " + quote_path(target),
                      ErrorKind::NotFound);
  }

  log_info("Extracting 7z archive: " + quote_path(source));
  log_info("Target directory: " + quote_path(target));

  const std::uint64_t seconds = platform::unix_seconds_now();
  if (seconds == 0)
    return make_error("System clock is set before 1970-01-01", ErrorKind::Other);

  Result<Path> temp_name =
      unused_folder_name(target, ".update-temp-" + std::to_string(seconds), std::nullopt);
  if (!temp_name)
    return std::move(temp_name).error();
  const Path temp_dir = std::move(temp_name).value();
  if (Status created = platform::create_dir_all(temp_dir); !created)
    return created;
  log_info("Created temporary directory: " + quote_path(temp_dir));

  if (Status extracted = extract_into(source, temp_dir); !extracted) {
    remove_temp_dir(temp_dir);
    return extracted;
  }
  log_info("Archive extracted successfully");

  // Known to the later phases only once the backup is complete.
  std::optional<Path> backup_dir;
  if (!skip_backup) {
    Result<Path> backup_name =
        unused_folder_name(target, ".backup-" + backup_time_stamp(), temp_dir);
    if (!backup_name) {
      remove_temp_dir(temp_dir);
      return std::move(backup_name).error();
    }
    const Path& backup_path = backup_name.value();
    log_info("Creating backup of files to be replaced at: " + quote_path(backup_path));
    if (Status backed_up = back_up_replaced_files(temp_dir, target, backup_path); !backed_up) {
      remove_temp_dir(temp_dir);
      return backed_up;
    }
    log_info("Backup completed");
    backup_dir = backup_path;
  }

  log_info("Removing old files that will be replaced...");
  if (Status removed = remove_old_files(temp_dir, target); !removed) {
    return fail_swap("Failed to remove old files: ", std::move(removed).error(), backup_dir, target,
                     temp_dir);
  }
  log_info("Old files removed successfully");

  log_info("Moving files to target directory...");
  if (Status moved = move_dir_contents(temp_dir, target); !moved) {
    return fail_swap("Failed to move files: ", std::move(moved).error(), backup_dir, target,
                     temp_dir);
  }
  log_info("Files moved successfully");

  log_info("Cleaning up temporary directory...");
  remove_temp_dir(temp_dir);

  if (delete_source) {
    log_info("Deleting source archive: " + quote_path(source));
    if (Status deleted = platform::remove_file(source); deleted) {
      log_info("Source archive deleted successfully");
    } else {
      log_error("Failed to delete source archive: " + deleted.error().message);
      log_info("Warning: Source archive deletion failed, but replacement was successful");
    }
  }

  log_info("Replacement from 7z archive completed successfully");
  return success();
}

}  // namespace quayline
