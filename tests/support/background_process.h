// A program that a test starts and leaves running while it checks what others do to it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quayline::test {

// Started without arguments, with its standard handles on the null device; ended by force,
// if it still runs, when the object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::filesystem::path& program);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return started_; }
  // Whether the process has ended, waiting up to `milliseconds` for it.
  bool wait_for_exit(unsigned milliseconds);
  void kill();

 private:
  bool started_ = false;
  bool ended_ = false;
  // A process id on POSIX, a process handle on Windows.
  std::intptr_t id_ = 0;
};

}  // namespace quayline::test
