#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace quayline::platform {

ErrorKind error_kind_for_os_code(std::int64_t code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::FileLocked;
    case ENOTEMPTY:
      return ErrorKind::DirectoryNotEmpty;
      // A rename or removal of a folder may answer EEXIST for a folder that still holds entries;
      // the file layer gives those answers the kind DirectoryNotEmpty itself.
#if EEXIST != ENOTEMPTY
    case EEXIST:
      return ErrorKind::AlreadyExists;
#endif
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorKind::InvalidInput;
    case ENOMEM:
      return ErrorKind::OutOfMemory;
    default:
      return ErrorKind::Other;
  }
}

std::string os_error_text(std::int64_t code) {
  char buffer[256] = {};
  // GNU strerror_r returns the message, which may or may not live in the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                              message.back() == '\r' || message.back() == '\t')) {
    message.pop_back();
  }
  return message;
}

Error os_error(std::int64_t code) {
  Error error = make_error(os_error_text(code) + " (os error " + std::to_string(code) + ")",
                           error_kind_for_os_code(code));
  error.os_code = code;
  return error;
}

Error last_os_error() {
  return os_error(errno);
}

}  // namespace quayline::platform
