/*
 * Turns Windows error codes into error values. A fixed table gives each code a kind,
 * FormatMessageW supplies the system's text, and os_error joins both with the code. last_os_error
 * reads GetLastError, so it must run before any other call can reset that value.
 */
#include "platform/os_error.h"

#include <windows.h>

#include <string>

#include "platform/wide_win.h"

namespace quayline::platform {

ErrorKind error_kind_for_os_code(std::int64_t code) {
  // Any code not listed falls to Other.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case 10013:  // WSAEACCES
      return ErrorKind::PermissionDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::FileLocked;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::DirectoryNotEmpty;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::AlreadyExists;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::InvalidInput;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::OutOfMemory;
    case ERROR_NOT_SUPPORTED:
      return ErrorKind::Unsupported;
    default:
      return ErrorKind::Other;
  }
}

std::string os_error_text(std::int64_t code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer itself, which is why the pointer-to-pointer cast is needed,
  // and LocalFree must release it. The returned length counts characters without the terminator.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr)
    text.assign(buffer, length);
  if (buffer != nullptr)
    LocalFree(buffer);
  // A trailing line break, with any spaces or tabs, is stripped so the text sits directly before "
  // (os error N)".
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\n' || text.back() == L'\r' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  // An unknown code or a failed lookup gives a fixed text instead of an empty one.
  if (text.empty())
    return "Unknown error";
  return wide_to_utf8_lossy(text);
}

Error os_error(std::int64_t code) {
  Error error = make_error(os_error_text(code) + " (os error " + std::to_string(code) + ")",
                           error_kind_for_os_code(code));
  error.os_code = code;
  return error;
}

Error last_os_error() {
  return os_error(static_cast<std::int64_t>(GetLastError()));
}

}  // namespace quayline::platform
