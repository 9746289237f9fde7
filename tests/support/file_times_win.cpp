/*
 * Reads a file's access and write times through a handle opened only for its attributes. It throws
 * when the file cannot be opened or its times cannot be read.
 */
#include <windows.h>

#include <stdexcept>

#include "support/file_times.h"

namespace quayline::test {

StoredTimes stored_times(const std::filesystem::path& path) {
  // With all sharing flags, other openers are not blocked. FILE_FLAG_BACKUP_SEMANTICS lets a
  // folder be opened as well.
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + path.string());
  FILETIME access{}, write{};
  const BOOL ok = GetFileTime(handle, nullptr, &access, &write);
  // The handle is closed before the check so that a failed read does not keep it open.
  CloseHandle(handle);
  if (!ok)
    throw std::runtime_error("GetFileTime failed: " + path.string());
  const auto value = [](const FILETIME& t) {
    // Joins the two 32-bit halves into one 64-bit count.
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return {value(access), value(write)};
}

}  // namespace quayline::test
