#include "commands.h"
#include "file_ops.h"
#include "log.h"
#include "path_terms.h"
#include "platform/fs.h"
#include "quoted_path.h"

namespace quayline {

namespace {

bool same_file(const Path& a, const Path& b) {
  const auto first = platform::file_identity(a);
  if (!first)
    return false;
  const auto second = platform::file_identity(b);
  return second && *first == *second;
}

}  // namespace

Status replace_asar(const Path& source, const std::optional<Path>& target, bool skip_backup,
                    bool delete_source) {
  const Path target_path = target ? *target : Path(".");
  if (!platform::metadata(source))
    return make_error("Source asar file does not exist: " + quote_path(source),
                      ErrorKind::NotFound);

  static const Path archive_name("app.asar");
  Path target_asar;
  if (final_name(target_path) == archive_name.native()) {
    log_info("Target path is app.asar file, using it directly");
    target_asar = target_path;
  } else {
    log_info("Target path is directory, joining app.asar");
    target_asar = target_path / archive_name;
  }
  if (!platform::metadata(target_asar))
    return make_error("No app.asar file found at: " + quote_path(target_asar), ErrorKind::NotFound);

  // A source that is the archive itself, or the backup about to be replaced by the archive,
  // would leave the archive unchanged while its new content is lost: refuse it up front.
  const Path backup = with_extension(target_asar, Path("asar.bak").native());
  if (same_file(source, target_asar)) {
    return make_error(
        "Source asar file is the app.asar file it would replace: " + quote_path(source),
        ErrorKind::InvalidInput);
  }
  if (!skip_backup && same_file(source, backup)) {
    return make_error(
        "Source asar file is the backup that replacing would overwrite: " + quote_path(source),
        ErrorKind::InvalidInput);
  }

  log_info("Replacing asar file: " + quote_path(target_asar));

  if (!skip_backup) {
    if (platform::metadata(backup)) {
      if (Status removed = platform::remove_file(backup); !removed)
        return removed;
    }
    if (Status copied = platform::copy_file(target_asar, backup); !copied) {
      // The earlier backup is gone, so whatever stands at the backup's name now is this copy,
      // cut short (a full disk, a file-size limit): a later rollback would put it back as if
      // it were whole.
      (void)platform::remove_file(backup);
      return copied;
    }
    log_info("Created backup at: " + quote_path(backup));
  }

  if (Status replaced = with_lock_retry("File ", target_asar,
                                        [&] { return platform::copy_file(source, target_asar); });
      !replaced) {
    return replaced;
  }
  log_info("Asar files replaced successfully");

  if (delete_source) {
    log_info("Deleting source file: " + quote_path(source));
    if (Status deleted = platform::remove_file(source); deleted) {
      log_info("Source file deleted successfully");
    } else {
      log_error("Failed to delete source file: " + deleted.error().message);
      log_info("Warning: Source file deletion failed, but replacement was successful");
    }
  }
  return success();
}

}  // namespace quayline
