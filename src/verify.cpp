/*
 * Reads a whole file into memory, hashes it with SHA-256 and compares the lower-case hex digest
 * with the expected hash after lower-casing it, so an expected hash in upper case still matches.
 * The buffer is sized from the file's reported size and grows only when more bytes turn up. A size
 * above half of SIZE_MAX, or a failed allocation, is reported as out of memory. A mismatch logs
 * both values and returns an invalid-data error.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "commands.h"
#include "log.h"
#include "platform/buffer.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "quoted_path.h"
#include "text_case.h"

namespace quayline {

namespace {

Error out_of_memory() {
  return make_error("out of memory", ErrorKind::OutOfMemory);
}

struct Content {
  platform::ByteBuffer buffer;
  std::size_t length = 0;
};

// The whole file in one buffer, reserved at the file's size and grown only when the file has
// grown since.
Result<Content> read_whole_file(platform::File& file) {
  // When no size is reported the buffer starts empty, and the probe branch below does all the
  // growing.
  std::uint64_t size_hint = 0;
  if (auto size = file.size())
    size_hint = *size;
  if (size_hint > static_cast<std::uint64_t>(SIZE_MAX / 2))
    return out_of_memory();
  auto allocated = platform::ByteBuffer::allocate(static_cast<std::size_t>(size_hint));
  if (!allocated)
    return out_of_memory();
  Content content{std::move(allocated).value(), 0};
  for (;;) {
    platform::ByteBuffer& buffer = content.buffer;
    if (content.length == buffer.size()) {
      // Full: look for more before growing, so a file read at its exact size is not copied.
      std::byte probe[64];
      auto got = file.read(probe);
      if (!got)
        return std::move(got).error();
      if (*got == 0)
        return content;
      // Grows by the larger of the current size and 64 KiB: a 10-byte buffer becomes 10 + 65536 =
      // 65546 bytes, and a 1 MiB buffer becomes 2 MiB.
      auto grown = platform::ByteBuffer::allocate(buffer.size() +
                                                  std::max(buffer.size(), std::size_t{1} << 16));
      if (!grown)
        return out_of_memory();
      std::copy_n(buffer.data(), content.length, grown->data());
      // The probed bytes go right after the copied ones, so nothing already read is lost.
      std::copy_n(probe, *got, grown->data() + content.length);
      content.length += *got;
      buffer = std::move(grown).value();
      continue;
    }
    auto got = file.read(std::span(buffer.data() + content.length, buffer.size() - content.length));
    if (!got)
      return std::move(got).error();
    if (*got == 0)
      return content;
    content.length += *got;
  }
}

}  // namespace

Status verify_file(const Path& path, const std::string& hash) {
  log_info("Verifying file: " + quote_path(path));
  Result<Content> content = [&]() -> Result<Content> {
    auto file = platform::File::open_read(path);
    if (!file)
      return std::move(file).error();
    return read_whole_file(*file);
  }();
  if (!content)
    return std::move(content).error();
  const auto digest =
      platform::sha256(std::span<const std::byte>(content->buffer.data(), content->length));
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
