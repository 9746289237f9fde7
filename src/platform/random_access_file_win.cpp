/*
 * Implements the random-access reader over a Windows file handle. open converts the path with
 * api_path, then opens an existing file for reading while other processes may still read, write
 * and delete it. read_at issues positioned ReadFile calls until the buffer is full or the file
 * ends. size asks GetFileSizeEx on each call. Impl owns the handle and closes it on destruction,
 * with INVALID_HANDLE_VALUE marking that none is held.
 */
#include "platform/random_access_file.h"

#include <windows.h>

#include "platform/os_error.h"

namespace quayline::platform {

struct RandomAccessFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
};

RandomAccessFile::RandomAccessFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RandomAccessFile::RandomAccessFile(RandomAccessFile&&) noexcept = default;
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&&) noexcept = default;
RandomAccessFile::~RandomAccessFile() = default;

Result<RandomAccessFile> RandomAccessFile::open(const Path& path) {
  const auto api = api_path(path);
  // A path that api_path cannot convert fails before any handle is created.
  if (!api)
    return api.error();
  auto impl = std::make_unique<Impl>();
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails here with access denied.
  impl->handle = CreateFileW(api->c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (impl->handle == INVALID_HANDLE_VALUE)
    return last_os_error();
  return RandomAccessFile(std::move(impl));
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Each call carries its own 64-bit position in OVERLAPPED, split into 32-bit halves: position
    // 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    const std::uint64_t position = offset + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const std::size_t left = buffer.size() - done;
    // ReadFile takes a 32-bit count, so each call asks for at most 1 GiB; a 3 GiB buffer needs at
    // least three calls.
    const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(impl_->handle, buffer.data() + done, want, &got, &at)) {
      const DWORD code = GetLastError();
      // A synchronous read at or past end of file can fail with ERROR_HANDLE_EOF instead of
      // returning zero bytes. Both cases end the loop with the count read so far.
      if (code == ERROR_HANDLE_EOF)
        break;
      return os_error(code);
    }
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

Result<std::uint64_t> RandomAccessFile::size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(impl_->handle, &size))
    return last_os_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace quayline::platform
