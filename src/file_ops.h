// The lock-tolerant file operations the updates rest on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "error.h"
#include "platform/path.h"

namespace quayline {

inline constexpr std::int32_t lock_retries = 10;
inline constexpr std::chrono::milliseconds lock_retry_interval{500};

// Whether a failed file operation failed because another process holds the file: a sharing
// or lock violation, or access denied.
bool is_file_locked(const Error& error);

// Runs `operation`, retrying it while another process holds the file: at most `lock_retries`
// retries, each announced by "{word}{quoted path} is locked, retrying... ({n} left)" and
// preceded by a sleep of `lock_retry_interval`. Ends with the last attempt's error unchanged.
// `word` is "File " or "Path ".
Status with_lock_retry(std::string_view word, const Path& shown_path,
                       const std::function<Status()>& operation);

// Replaces the sleep between retries (tests count retries without waiting). An empty function
// restores the real sleep.
void set_lock_retry_sleep_for_testing(std::function<void(std::chrono::milliseconds)> sleep);

// Copies a directory tree into `destination` (created when missing), replacing files of the
// same name and leaving everything else there alone; each file copy under the lock retry.
Status copy_dir_recursive(const Path& source, const Path& destination);

// Deletes, under `target`, every path that `reference` holds (files before their folders);
// missing paths are skipped and a folder that still holds other entries stays.
Status remove_old_files(const Path& reference, const Path& target);

// Clears what `backup` holds from `target`, then copies `backup` over `target`.
Status restore_from_backup(const Path& backup, const Path& target);

// Moves every top-level entry of `source` into `destination` by renaming, under the lock
// retry; an entry whose first rename fails for another reason is copied and then removed.
Status move_dir_contents(const Path& source, const Path& destination);

}  // namespace quayline
