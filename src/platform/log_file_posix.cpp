/*
 * Opens the log file for appending on POSIX and writes whole buffers to it. Each AppendFile owns
 * one descriptor, which a move hands on and the destructor closes.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace quayline::platform {

Result<AppendFile> AppendFile::open(const Path& path) {
  int fd = -1;
  do {
    // The call is retried while a signal interrupts it. O_APPEND makes each write go to the
    // current end, and the 0666 mode is narrowed by the process umask.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return last_os_error();
  return AppendFile(fd);
}

Status AppendFile::write_all(std::string_view data) {
  const int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return last_os_error();
    }
    // A zero-byte write would make the loop repeat forever, so it ends the call as an EIO error.
    if (written == 0)
      return os_error(EIO);
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

void AppendFile::close() {
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
  // Setting -1 makes a second close, or the destructor of a moved-from object, do nothing.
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
