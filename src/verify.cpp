#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "commands.h"
#include "log.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "quoted_path.h"
#include "text_case.h"

namespace quayline {

namespace {

struct Buffer {
  std::unique_ptr<std::byte[]> data;
  std::size_t capacity = 0;
  std::size_t length = 0;
};

Error out_of_memory() {
  return make_error("out of memory", ErrorKind::OutOfMemory);
}

// A buffer of `capacity` bytes, left uninitialised since the read overwrites it.
Result<Buffer> allocate(std::size_t capacity) {
  Buffer buffer;
  try {
    buffer.data.reset(new (std::nothrow) std::byte[capacity == 0 ? 1 : capacity]);
  } catch (const std::bad_alloc&) {
    // An array size beyond what the allocator can describe throws even with nothrow.
  }
  if (!buffer.data)
    return out_of_memory();
  buffer.capacity = capacity;
  return buffer;
}

// The whole file in one buffer, reserved at the file's size and grown only when the file has
// grown since.
Result<Buffer> read_whole_file(platform::File& file) {
  std::uint64_t size_hint = 0;
  if (auto size = file.size())
    size_hint = *size;
  if (size_hint > static_cast<std::uint64_t>(SIZE_MAX / 2))
    return out_of_memory();
  Result<Buffer> allocated = allocate(static_cast<std::size_t>(size_hint));
  if (!allocated)
    return allocated;
  Buffer buffer = std::move(allocated).value();
  for (;;) {
    if (buffer.length == buffer.capacity) {
      // Full: look for more before growing, so a file read at its exact size is not copied.
      std::byte probe[64];
      auto got = file.read(probe);
      if (!got)
        return std::move(got).error();
      if (*got == 0)
        return buffer;
      const std::size_t wanted = buffer.capacity + std::max(buffer.capacity, std::size_t{8192});
      Result<Buffer> grown = allocate(wanted);
      if (!grown)
        return grown;
      std::copy_n(buffer.data.get(), buffer.length, grown->data.get());
      std::copy_n(probe, *got, grown->data.get() + buffer.length);
      grown->length = buffer.length + *got;
      buffer = std::move(grown).value();
      continue;
    }
    auto got =
        file.read(std::span(buffer.data.get() + buffer.length, buffer.capacity - buffer.length));
    if (!got)
      return std::move(got).error();
    if (*got == 0)
      return buffer;
    buffer.length += *got;
  }
}

}  // namespace

Status verify_file(const Path& path, const std::string& hash) {
  log_info("Verifying file: " + quote_path(path));
  Result<Buffer> content = [&]() -> Result<Buffer> {
    auto file = platform::File::open_read(path);
    if (!file)
      return std::move(file).error();
    return read_whole_file(*file);
  }();
  if (!content)
    return std::move(content).error();
  const auto digest =
      platform::sha256(std::span<const std::byte>(content->data.get(), content->length));
  if (!digest)
    return digest.error();
  const std::string computed = to_hex_lower(*digest);
  if (to_lower_unicode(hash) == computed) {
    log_info("File verification successful");
    return success();
  }
  log_error("Hash verification failed: expected " + hash + ", got " + computed);
  return make_error("Hash verification failed", ErrorKind::InvalidData);
}

}  // namespace quayline
