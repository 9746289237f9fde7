/*
 * Writes to descriptors 1 and 2 directly, looping over partial writes, and fills closed
 * descriptors 0 to 2 with the null device.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quayline::platform {

namespace {
int descriptor(StdStream stream) {
  return stream == StdStream::Out ? 1 : 2;
}
}  // namespace

void reserve_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a descriptor reported closed (EBADF) is replaced; any other fcntl failure leaves it
    // alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // open() takes the lowest free number, which is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd)
      ::close(opened);
  }
}

void write_std(StdStream stream, std::string_view text) {
  const int fd = descriptor(stream);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    // A zero-length write or any error other than EINTR drops the rest of the text.
    if (written <= 0)
      return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool is_terminal(StdStream stream) {
  return ::isatty(descriptor(stream)) == 1;
}

bool enable_colour(StdStream stream) {
  // A POSIX terminal needs no switch to show escapes.
  return is_terminal(stream);
}

}  // namespace quayline::platform
