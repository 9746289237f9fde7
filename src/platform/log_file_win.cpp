#include "platform/log_file.h"

#include <windows.h>

#include "platform/os_error.h"

namespace quayline::platform {

namespace {

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

Result<AppendFile> AppendFile::open(const Path& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of the
  // file, also when another process appends at the same time. No security attributes, so the
  // handle is not inherited.
  const auto api = api_path(path);
  if (!api)
    return api.error();
  HANDLE handle = CreateFileW(api->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_os_error();
  return AppendFile(reinterpret_cast<std::intptr_t>(handle));
}

Status AppendFile::write_all(std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data.data(), chunk, &written, nullptr))
      return last_os_error();
    if (written == 0)
      return os_error(ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  return success();
}

void AppendFile::close() {
  if (handle_ != -1)
    CloseHandle(as_handle(handle_));
  handle_ = -1;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

}  // namespace quayline::platform
