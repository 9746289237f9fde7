// The log file: opened once for appending and kept open until the process ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.h"
#include "platform/path.h"

namespace quayline::platform {

class AppendFile {
 public:
  // Creates the file when missing and never truncates it. Only the right to append is asked
  // for, so every write lands at the current end of the file; other processes may read, write
  // and delete the file meanwhile; child processes do not inherit the handle.
  static Result<AppendFile> open(const Path& path);

  // Writes all of `data` at the end of the file, repeating the system write only when it takes
  // part of the data.
  Status write_all(std::string_view data);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

 private:
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  void close();

  // A file descriptor on POSIX, a HANDLE on Windows; -1 when closed.
  std::intptr_t handle_ = -1;
};

}  // namespace quayline::platform
