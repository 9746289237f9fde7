/*
 * Implements the random-access reader over a POSIX file descriptor. open gets a read-only
 * descriptor that is closed on exec and refuses directories. read_at loops over pread until the
 * buffer is full or the file ends. size asks fstat on each call, so it gives the file's current
 * length. Impl owns the descriptor and closes it when destroyed.
 */
#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace quayline::platform {

struct RandomAccessFile::Impl {
  // -1 marks that no descriptor is held, so the destructor closes only one that open obtained.
  int fd = -1;
  ~Impl() {
    if (fd >= 0)
      ::close(fd);
  }
};

RandomAccessFile::RandomAccessFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RandomAccessFile::RandomAccessFile(RandomAccessFile&&) noexcept = default;
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&&) noexcept = default;
RandomAccessFile::~RandomAccessFile() = default;

Result<RandomAccessFile> RandomAccessFile::open(const Path& path) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl->fd < 0)
    return last_os_error();
  struct stat info {};
  // If fstat fails, the Impl destructor closes the descriptor as the error returns.
  if (::fstat(impl->fd, &info) != 0)
    return last_os_error();
  // open() takes a directory for reading; only a read would fail later.
  if (S_ISDIR(info.st_mode))
    return os_error(EISDIR);
  return RandomAccessFile(std::move(impl));
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // pread reads at an explicit position without moving the descriptor's file offset; after a
    // short count the next call continues at offset + done.
    const ssize_t count = ::pread(impl_->fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
    if (count < 0) {
      // A read interrupted by a signal is retried at the same position.
      if (errno == EINTR)
        continue;
      return last_os_error();
    }
    // Zero means end of file, and the count so far is returned: a 200-byte buffer at offset 900 of
    // a 1000-byte file gives 100.
    if (count == 0)
      break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

Result<std::uint64_t> RandomAccessFile::size() {
  struct stat info {};
  if (::fstat(impl_->fd, &info) != 0)
    return last_os_error();
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace quayline::platform
