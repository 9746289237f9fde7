// Large buffers for a whole file's content.
#pragma once

#include <cstddef>

#include "error.h"

namespace quayline::platform {

// An uninitialised buffer taken from the system directly rather than from the heap. On Linux
// it is backed by huge pages where the system offers them and faulted in before use, which
// makes filling a buffer of hundreds of megabytes several times faster than page by page.
class ByteBuffer {
 public:
  // Fails with an OutOfMemory error when the memory cannot be had.
  static Result<ByteBuffer> allocate(std::size_t size);

  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  ByteBuffer(std::byte* data, std::size_t size) : data_(data), size_(size) {}
  void release();
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quayline::platform
