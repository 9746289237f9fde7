// Reading a file at arbitrary offsets, for readers of container formats that jump between
// the parts of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "error.h"
#include "platform/path.h"

namespace quayline::platform {

class RandomAccessFile {
 public:
  // Opens a file for reading, shared for reading, writing and deletion with other processes.
  // A directory is refused.
  static Result<RandomAccessFile> open(const Path& path);

  // Reads up to buffer.size() bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer);
  Result<std::uint64_t> size();

  RandomAccessFile(RandomAccessFile&&) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&&) noexcept;
  ~RandomAccessFile();

  struct Impl;

 private:
  explicit RandomAccessFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quayline::platform
