/*
 * Starts the program with posix_spawn, with its three standard descriptors reopened on /dev/null,
 * and tracks it by process id. wait_for_exit polls waitpid, and kill sends SIGKILL and then reaps
 * the process. Both check started_ and ended_ first, so a process is reaped at most once, and the
 * destructor's kill does nothing once a wait or kill has seen the end.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/background_process.h"

extern char** environ;

namespace quayline::test {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs mutable char pointers, so the path is copied into a string that outlives the spawn
  // call; argv[0] is the program path and no other argument follows.
  std::string argument0 = program.native();
  char* argv[] = {argument0.data(), nullptr};
  pid_t pid = 0;
  // When the spawn fails started_ stays false, so every other method returns at once and id_ is
  // never used.
  started_ = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  id_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  kill();
}

bool BackgroundProcess::wait_for_exit(unsigned milliseconds) {
  if (!started_ || ended_)
    return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int status = 0;
    // Reaps the process too, so that a killed one leaves no zombie behind.
    if (waitpid(static_cast<pid_t>(id_), &status, WNOHANG) != 0) {
      // waitpid returns the pid once the child is reaped, or -1 when it cannot wait on it; both
      // count as ended.
      ended_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    // Polls every 20 ms until the deadline; with a timeout of zero it checks once and returns
    // false if the process still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void BackgroundProcess::kill() {
  if (!started_ || ended_)
    return;
  ::kill(static_cast<pid_t>(id_), SIGKILL);
  int status = 0;
  // The blocking wait reaps the killed process and repeats only when a signal interrupts it.
  while (waitpid(static_cast<pid_t>(id_), &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
}

}  // namespace quayline::test
