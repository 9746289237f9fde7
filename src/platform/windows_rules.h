// Decisions of the Windows layer that need no system call, kept here so that the tests of both
// builds check them: the extended-length form of a path and its length limit, the path of a
// listed entry, the steps of a rename that the system refused, the identity of a file and the
// spans of a long wait.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "path_terms.h"
#include "platform/fs.h"

namespace quayline::platform::windows_rules {

// ---- Long paths

// From this length on a full path goes to the system in the extended-length form:
// CreateDirectoryW stops at MAX_PATH (260) less room for an 8.3 name (12), the other calls a
// little later, at MAX_PATH.
inline constexpr std::size_t kLongPathLength = 260 - 12;

inline bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

inline bool is_drive_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// A path that the system takes without the classic length limit or that names a device:
// "\\?\..." and "\??\..." (verbatim), "\\.\..." (devices). It goes to the system unchanged.
inline bool is_verbatim_or_device(std::wstring_view path) {
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' &&
      path[3] == L'\\') {
    return true;
  }
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
         (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]);
}

// A path whose full form the system would only shorten: it names a drive and its root
// ("C:\...") or a share ("\\server\share..."). Relative paths ("name", "..\name", "\name" on
// the current drive, "C:name" on that drive's current folder) can grow when made full.
inline bool is_fully_qualified(std::wstring_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2]))
    return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

inline bool needs_extended_form(std::size_t full_length) {
  return full_length >= kLongPathLength;
}

// The extended-length form of a full path as GetFullPathNameW gives it (backslashes, no "."
// or ".." parts): "C:\dir" becomes "\\?\C:\dir" and "\\server\share\dir" becomes
// "\\?\UNC\server\share\dir". A path already in a verbatim or device form, and anything that
// is not a full path, comes back unchanged.
inline std::wstring extended_form(std::wstring_view full) {
  if (is_verbatim_or_device(full))
    return std::wstring(full);
  if (full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\')
    return L"\\\\?\\" + std::wstring(full);
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && !is_separator(full[2]))
    return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return std::wstring(full);
}

// The longest path the system takes: 32,767 UTF-16 units in the extended form, which is as
// long as the system's own form of the path ("\??\C:\..."). A longer path must never reach a
// call: Wine keeps a path's length in 16 bits and would act on the path cut short, wherever
// that leads.
inline constexpr std::size_t kMaxPathLength = 32767;

// The length of extended_form(full), without making it.
inline std::size_t extended_form_length(std::wstring_view full) {
  if (is_verbatim_or_device(full))
    return full.size();
  if (full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\')
    return full.size() + 4;
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && !is_separator(full[2]))
    return full.size() + 6;
  return full.size();
}

// Whether the system can take a full path (or one in a verbatim or device form) at all.
inline bool within_path_limit(std::wstring_view full) {
  return extended_form_length(full) <= kMaxPathLength;
}

// ---- Entries of a listing

// The path by which an entry of a listing is reached with its name exactly as listed: the
// extended form of its folder's full path (as GetFullPathNameW gives it, or already extended)
// joined with the name. An ordinary path would have the system drop a trailing dot or space
// from the name, read "..." as ".." and "con" or "aux.txt" as a device. The path so made is in
// the extended form itself, so the entries below it are reached the same way.
inline std::wstring listed_entry_path(std::wstring_view folder_full_path, std::wstring_view name) {
  const std::wstring folder = extended_form(folder_full_path);
  return join_name(std::wstring_view(folder), name, PathStyle::Windows);
}

// ---- Rename

// Answers with which a system without a call, or a file system without the feature, refuses
// it: ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER,
// ERROR_CALL_NOT_IMPLEMENTED.
inline bool is_unsupported_answer(std::uint32_t code) {
  return code == 1 || code == 50 || code == 87 || code == 120;
}

// What lies at the two ends of a refused rename, links not followed. A source that cannot be
// looked at counts as missing.
enum class RenameSource { Missing, NotAFolder, Folder };
enum class RenameDestination { NotAFolder, FolderWithEntries, EmptyFolder };
struct RenameSides {
  RenameSource source = RenameSource::Missing;
  RenameDestination destination = RenameDestination::NotAFolder;
};

struct RenameStep {
  enum class Action {
    TryPosixRename,      // ask for the rename with POSIX semantics
    LookAtBothSides,     // find out what the source and the destination are
    Succeed,             // done
    Fail,                // fail with `code`
    ReplaceEmptyFolder,  // remove the empty destination folder, rename, re-create it on failure
  };
  Action action = Action::Fail;
  std::uint32_t code = 0;
  bool operator==(const RenameStep&) const = default;
};

// The next step of a rename after MoveFileExW has refused it with `move_answer`, from what is
// known so far: the answer of the rename with POSIX semantics (0 for success; none while it
// has not been tried) and both sides (none while they have not been looked at).
//
// A lock (sharing or lock violation) is answered at once. Otherwise the POSIX rename decides
// wherever the system has it: it replaces an empty folder itself and answers 145 for a folder
// that still holds entries, so its answer stands, whatever it is. Only where it is missing is
// the same contract built by hand: 145 for a destination folder with entries, and an empty
// destination folder that makes way for a source folder.
inline RenameStep next_rename_step(std::uint32_t move_answer,
                                   std::optional<std::uint32_t> posix_answer,
                                   std::optional<RenameSides> sides) {
  using Action = RenameStep::Action;
  constexpr std::uint32_t kSharingViolation = 32;
  constexpr std::uint32_t kLockViolation = 33;
  constexpr std::uint32_t kDirNotEmpty = 145;
  if (move_answer == kSharingViolation || move_answer == kLockViolation)
    return {Action::Fail, move_answer};
  if (!posix_answer)
    return {Action::TryPosixRename, 0};
  if (*posix_answer == 0)
    return {Action::Succeed, 0};
  if (!is_unsupported_answer(*posix_answer))
    return {Action::Fail, *posix_answer};
  if (!sides)
    return {Action::LookAtBothSides, 0};
  switch (sides->destination) {
    case RenameDestination::NotAFolder:
      return {Action::Fail, move_answer};
    case RenameDestination::FolderWithEntries:
      if (sides->source == RenameSource::Missing)
        return {Action::Fail, move_answer};
      return {Action::Fail, kDirNotEmpty};
    case RenameDestination::EmptyFolder:
      if (sides->source == RenameSource::Folder)
        return {Action::ReplaceEmptyFolder, 0};
      return {Action::Fail, move_answer};
  }
  return {Action::Fail, move_answer};
}

// ---- File identity

// The identity from FILE_ID_INFO: the 64-bit volume serial and the 128-bit file id, its bytes
// in memory order read as two little-endian halves (the low half first). None when the id is
// all zero: a file system without 128-bit ids leaves it so, and the classic information must be
// asked instead.
inline std::optional<FileId> identity_from_id_info(std::uint64_t volume_serial,
                                                   const std::array<std::uint8_t, 16>& file_id) {
  FileId id;
  id.volume = volume_serial;
  for (std::size_t i = 0; i < 8; ++i) {
    id.index_low |= static_cast<std::uint64_t>(file_id[i]) << (8 * i);
    id.index_high |= static_cast<std::uint64_t>(file_id[8 + i]) << (8 * i);
  }
  if (id.index_low == 0 && id.index_high == 0)
    return std::nullopt;
  return id;
}

// The identity from BY_HANDLE_FILE_INFORMATION: the 32-bit volume serial and the 64-bit file
// index, kept in the low half as a 64-bit id sits in a 128-bit one.
inline FileId identity_from_handle_info(std::uint32_t volume_serial, std::uint32_t index_high,
                                        std::uint32_t index_low) {
  FileId id;
  id.volume = volume_serial;
  id.index_high = 0;
  id.index_low = (static_cast<std::uint64_t>(index_high) << 32) | index_low;
  return id;
}

// ---- Waiting whole seconds

// A wait longer than one timer due time or one Sleep takes goes in spans. A timer's relative
// due time is a negative count of 100 ns units (at most 2^63 - 1 of them); a Sleep takes
// milliseconds below INFINITE (0xFFFFFFFF).
inline constexpr std::uint64_t kMaxTimerSeconds = 0x7FFFFFFFFFFFFFFFULL / 10000000ULL;
inline constexpr std::uint64_t kMaxSleepSeconds = 0xFFFFFFFEULL / 1000ULL;

// The seconds of the next span of a wait with `seconds` still to go.
inline std::uint64_t next_timer_span(std::uint64_t seconds) {
  return seconds < kMaxTimerSeconds ? seconds : kMaxTimerSeconds;
}
inline std::uint64_t next_sleep_span(std::uint64_t seconds) {
  return seconds < kMaxSleepSeconds ? seconds : kMaxSleepSeconds;
}

// The relative due time of a timer span, and the milliseconds of a Sleep span.
inline std::int64_t timer_due_time(std::uint64_t span_seconds) {
  return -static_cast<std::int64_t>(span_seconds * 10000000ULL);
}
inline std::uint32_t sleep_milliseconds(std::uint64_t span_seconds) {
  return static_cast<std::uint32_t>(span_seconds * 1000ULL);
}

}  // namespace quayline::platform::windows_rules
