// How `rollback` finds the backups that `replace` leaves beside an archive.
#pragma once

#include <optional>

#include "platform/path.h"
#include "walk.h"

namespace quayline {

// Whether a walk entry names an archive backup: its final name has the extension "bak" and a
// stem that ends in ".asar", letter case significant. Only the path is looked at.
bool is_asar_backup(const WalkItem& entry);

// The walk's next entry that is a backup; none when the walk has ended. Error items are
// dropped.
std::optional<WalkItem> next_asar_backup(Walker& walk);

}  // namespace quayline
