/*
 * Answers whether a read-only file can be removed by trying it. probe creates a read-only scratch
 * file in a temporary folder, reopens it for deletion, and asks for the deletion with POSIX
 * semantics that ignore the read-only mark. The call's success is the answer, and any file left
 * behind is deleted. The result is kept in a function-local static, so the probe runs once per
 * process.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "support/read_only_removal.h"

namespace quayline::test {

namespace {

bool probe() {
  // FILE_DISPOSITION_INFO_EX and its flags, hidden by the headers for the Windows version we
  // build for.
  constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDeletePosixIgnoreReadonly = 0x1 | 0x2 | 0x10;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quayline-tests";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path scratch =
      folder / ("read-only-probe-" + std::to_string(GetCurrentProcessId()));
  HANDLE created = CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_READONLY, nullptr);
  // A temporary folder that cannot be written also counts as no removal.
  if (created == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(created);
  bool removed = false;
  HANDLE file =
      CreateFileW(scratch.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD flags = kDeletePosixIgnoreReadonly;
    removed = SetFileInformationByHandle(file, kFileDispositionInfoEx, &flags, sizeof flags) != 0;
    CloseHandle(file);
  }
  // A refused disposition leaves the file in place; clearing the mark lets the ordinary delete
  // remove it.
  if (GetFileAttributesW(scratch.c_str()) != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(scratch.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(scratch.c_str());
  }
  return removed;
}

}  // namespace

bool system_removes_read_only_files() {
  static const bool removes = probe();
  return removes;
}

}  // namespace quayline::test
