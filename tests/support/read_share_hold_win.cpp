/*
 * Holds a file open for reading with read sharing only, so others may read it but not write or
 * delete it; a failed open leaves handle_ null and held() false.
 */
#include <windows.h>

#include "support/read_share_hold.h"

namespace quayline::test {

ReadShareHold::ReadShareHold(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    handle_ = handle;
}

ReadShareHold::~ReadShareHold() {
  // Joins the releaser first, so its release() has finished before this object goes away.
  if (releaser_.joinable())
    releaser_.join();
  release();
}

void ReadShareHold::release() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

void ReadShareHold::release_after(std::chrono::milliseconds delay) {
  releaser_ = std::thread([this, delay] {
    std::this_thread::sleep_for(delay);
    release();
  });
}

}  // namespace quayline::test
