/*
 * Backs ByteBuffer with committed read-write pages from VirtualAlloc and frees them on release; a
 * move hands the pages over and leaves the source empty, so only one object ever frees them.
 */
#include <windows.h>

#include <utility>

#include "platform/buffer.h"

namespace quayline::platform {

Result<ByteBuffer> ByteBuffer::allocate(std::size_t size) {
  // A zero size gives an empty buffer with null data and takes no memory.
  if (size == 0)
    return ByteBuffer();
  void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr)
    return make_error("out of memory", ErrorKind::OutOfMemory);
  return ByteBuffer(static_cast<std::byte*>(memory), size);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  release();
}

void ByteBuffer::release() {
  if (data_ != nullptr)
    VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quayline::platform
