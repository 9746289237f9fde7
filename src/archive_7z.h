// Reading 7z archives: extraction of a whole archive into a folder.
#pragma once

#include "error.h"
#include "platform/path.h"

namespace quayline {

// Extracts every entry of `archive` into `destination` (created when missing), without a
// password. Refuses, before anything is written: entries whose names are absolute, climb out of
// `destination` or would be changed by Windows, entries without a name, names longer than any
// path a system holds, the anti-items of differential archives, and a header whose reading
// would take more memory than its budget. Writes link entries as regular files. On failure the
// error's message describes the failure in a structured form, e.g.
// `Io { code: 2, kind: NotFound, message: "...", path: "..." }`,
// `UnsafeEntryName { name: "../evil.txt" }`, `UnnamedEntry { index: 0 }`,
// `EntryNameTooLong { name_start: "...", length: 40000, limit: 32767 }`,
// `AntiItem { name: "old.txt" }`, `ChecksumMismatch { entry: "..." }`, `PasswordRequired`,
// `Unsupported { coder: "PPMD" }`, `HeaderTooLarge { size: ..., limit: ... }` or
// `Damaged { detail: "..." }`.
Status extract_7z(const Path& archive, const Path& destination);

}  // namespace quayline
