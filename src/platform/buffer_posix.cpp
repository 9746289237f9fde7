/*
 * Backs ByteBuffer with an anonymous private mapping, asks for huge pages and pre-faults the
 * pages, and unmaps on release; the object is move-only and alone owns its mapping.
 */
#include <sys/mman.h>

#include <cerrno>
#include <utility>

#include "platform/buffer.h"

namespace quayline::platform {

Result<ByteBuffer> ByteBuffer::allocate(std::size_t size) {
  // mmap refuses a zero length, so an empty buffer with null data stands for it.
  if (size == 0)
    return ByteBuffer();
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return make_error("out of memory", ErrorKind::OutOfMemory);
  // Owning the mapping before the madvise calls lets the early return below unmap it through the
  // destructor.
  ByteBuffer buffer(static_cast<std::byte*>(memory), size);
  // Both are hints: a kernel without them leaves the pages to be faulted in one by one.
  (void)::madvise(memory, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (::madvise(memory, size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM)
    return make_error("out of memory", ErrorKind::OutOfMemory);
#endif
  return buffer;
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
    ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace quayline::platform
