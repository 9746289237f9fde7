// Reading 7z archives: extraction of a whole archive into a folder.
#pragma once

#include "error.h"
#include "platform/path.h"

namespace quayline {

// Extracts every entry of `archive` into `destination` (created when missing), without a
// password. Refuses entries whose names are absolute or climb out of `destination`, entries
// without a name and the anti-items of differential archives, before anything is written;
// writes link entries as regular files. On failure the error's message describes the failure
// in a structured form, e.g. `Io { code: 2, kind: NotFound, message: "...", path: "..." }`,
// `UnsafeEntryName { name: "../evil.txt" }`, `UnnamedEntry { index: 0 }`,
// `AntiItem { name: "old.txt" }`, `ChecksumMismatch { entry: "..." }`, `PasswordRequired`,
// `Unsupported { coder: "PPMD" }`, `HeaderTooLarge { size: ..., limit: ... }` or
// `Damaged { detail: "..." }`.
Status extract_7z(const Path& archive, const Path& destination);

}  // namespace quayline
