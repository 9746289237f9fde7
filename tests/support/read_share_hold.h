// Holding a file open the way a running application holds its archive.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace quayline::test {

// Opens a file for reading and lets other processes read it too, but neither write nor delete
// it, until release() or destruction. Only where platform_has_share_locks(); elsewhere held()
// is false.
class ReadShareHold {
 public:
  explicit ReadShareHold(const std::filesystem::path& path);
  ~ReadShareHold();
  ReadShareHold(const ReadShareHold&) = delete;
  ReadShareHold& operator=(const ReadShareHold&) = delete;
  bool held() const { return handle_ != nullptr; }
  void release();
  // Releases the file from another thread after `delay`.
  void release_after(std::chrono::milliseconds delay);

 private:
  void* handle_ = nullptr;
  std::thread releaser_;
};

}  // namespace quayline::test
