// The subcommands' operations, one source file each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "platform/path.h"

namespace quayline {

Status replace_asar(const Path& source, const std::optional<Path>& target, bool skip_backup,
                    bool delete_source);
Status verify_file(const Path& path, const std::string& hash);
Status restore_asar_backups(const Path& target);
// The `restart` subcommand: waits `delay` seconds, then restarts the executable when one is
// given.
Status run_restart(const std::optional<Path>& exe_path, std::uint64_t delay);
Status delete_path(const Path& path);
Status replace_from_7z(const Path& source, const Path& target, bool skip_backup,
                       bool delete_source);

// The restart step after replace, rollback and replace-from7z.
Status delayed_restart(bool restart, const std::optional<Path>& exe_path,
                       std::uint64_t restart_delay);

}  // namespace quayline
