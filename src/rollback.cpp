/*
 * Restores every archive backup found anywhere under the target by copying "X.asar.bak" over
 * "X.asar" and then deleting the backup. The walk is drained into a list before the first copy,
 * and walk errors are skipped. The first failed copy or removal stops the rollback, and backups
 * restored before it stay restored.
 */
#include "rollback.h"

#include <string_view>
#include <vector>

#include "commands.h"
#include "log.h"
#include "path_terms.h"
#include "platform/fs.h"
#include "quoted_path.h"

namespace quayline {

bool is_asar_backup(const WalkItem& entry) {
  const auto name = final_name(entry.path);
  if (!name)
    return false;
  static const PathString bak = Path("bak").native();
  static const PathString asar_suffix = Path(".asar").native();
  const auto ext = name_extension(*name);
  // Example: "app.asar.bak" has the extension "bak" and the stem "app.asar", which ends in
  // ".asar", so it matches; "asar.bak" (stem "asar") and "app.asar.BAK" do not.
  return ext && *ext == bak && name_stem(*name).ends_with(asar_suffix);
}

std::optional<WalkItem> next_asar_backup(Walker& walk) {
  while (auto item = walk.next()) {
    if (item->ok() && is_asar_backup(item->value()))
      return std::move(item->value());
  }
  return std::nullopt;
}

Status restore_asar_backups(const Path& target) {
  log_info("Rolling back changes in: " + quote_path(target));

  // The list is complete before the first restore, so restoring changes nothing it finds.
  std::vector<WalkItem> backups;
  Walker walk(target);
  while (auto backup = next_asar_backup(walk))
    backups.push_back(std::move(*backup));
  if (backups.empty())
    return make_error("No backup files found in the application directory", ErrorKind::NotFound);

  // The lines show the paths as walked; the files are reached by the names the listings gave.
  for (const WalkItem& backup : backups) {
    const Path archive = with_extension(backup.path, PathStringView());
    log_info("Restoring: " + quote_path(archive) + " from " + quote_path(backup.path));
    const Path archive_reached = with_extension(backup.system_path, PathStringView());
    // The copy comes before the removal, so a failed copy leaves the backup in place.
    if (Status copied = platform::copy_file(backup.system_path, archive_reached); !copied)
      return copied;
    if (Status removed = platform::remove_file(backup.system_path); !removed)
      return removed;
  }
  log_info("Rollback completed successfully");
  return success();
}

}  // namespace quayline
