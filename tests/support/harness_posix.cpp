/*
 * Runs programs for the tests on POSIX and captures their output in temporary files. run_program
 * builds the child's environment from this process's own, with the requested changes applied. It
 * starts the program with posix_spawn, or with fork and exec when a file-size limit or removal
 * guard is asked for, so that those can be set in the child first. It waits for the program to end
 * and then reads both capture files back. Paths come unchanged from build-time macros, and
 * ShareLock does nothing here.
 */
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>

#include "support/harness.h"

// The process environment, which run_program uses as the base of the child's environment.
extern char** environ;

namespace quayline::test {

fs::path tool_path() {
  return QUAYLINE_TOOL_PATH;
}

fs::path build_tree_path(const std::string& path) {
  return path;
}

fs::path helper_program_path(const std::string& name) {
  return fs::path(QUAYLINE_TEST_HELPERS_DIR) / name;
}

std::string arg(const fs::path& path) {
  // The path's native bytes, unchanged.
  return path.native();
}

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture with no filter; posix_run_limits_available then reports false.
constexpr std::uint32_t kAuditArch = 0;
#endif

// A seccomp program that answers EPERM to every call that removes or renames a directory
// entry, and ends the process on a call of another architecture or ABI, which could reach
// the same calls under other numbers.
std::vector<sock_filter> removal_denying_filter() {
  // Calls are listed only where the platform defines them. io_uring_setup is denied too, because
  // operations submitted through io_uring do not pass through a seccomp filter.
  const long denied[] = {
#ifdef SYS_unlink
      SYS_unlink,
#endif
#ifdef SYS_rmdir
      SYS_rmdir,
#endif
#ifdef SYS_rename
      SYS_rename,
#endif
#ifdef SYS_renameat
      SYS_renameat,
#endif
      SYS_unlinkat, SYS_renameat2, SYS_io_uring_setup,
  };
  // The first three instructions load the architecture and end the process unless it equals
  // kAuditArch. The next three load the call number and end it on any number with the x32 bit set.
  // A jump offset counts the instructions skipped, so true 1 steps over the kill.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // x32 calls on x86-64 carry this bit.
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  for (const long call : denied) {
    // Each denied call adds a pair: on a match the next instruction returns EPERM, otherwise it
    // skips to the next pair. A call that matches no pair reaches the final ALLOW.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
}

// Starts the program with fork and exec, setting the limits in the child first. Only calls
// that are safe after a fork run in the child; a limit that cannot be set ends it with 126
// before the program starts.
pid_t start_with_limits(const fs::path& program, char* const argv[], char* const envp[],
                        const RunOptions& options, int out_fd, int err_fd) {
  std::vector<sock_filter> filter;
  // The filter is built before fork, so the child only hands prepared data to prctl.
  if (options.deny_removals)
    filter = removal_denying_filter();
  const sock_fprog filter_program{static_cast<unsigned short>(filter.size()), filter.data()};
  // The parent returns the child's pid, or -1 when fork fails.
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  if (options.no_std_handles) {
    close(0);
    close(1);
    close(2);
  } else {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
      _exit(126);
    // null_fd is closed only when it is not itself one of the standard descriptors it was
    // duplicated onto.
    if (null_fd > 2)
      close(null_fd);
  }
  // Exit code 126 marks a setup step that failed in the child; 127 below marks a failed execve.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
    _exit(126);
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    // An ignored signal stays ignored across execve, so a write past the limit fails with EFBIG
    // instead of ending the program.
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(126);
  }
  if (options.deny_removals) {
    // An unprivileged process may install a seccomp filter only after PR_SET_NO_NEW_PRIVS. The
    // filter stays in place through execve.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter_program) != 0) {
      _exit(126);
    }
  }
  execve(program.c_str(), argv, envp);
  _exit(127);
}

}  // namespace

bool posix_run_limits_available() {
  // The limits are usable exactly when the filter knows the architecture.
  return kAuditArch != 0;
}

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const bool limited = options.file_size_limit || options.deny_removals;
  if (limited && !posix_run_limits_available())
    return RunResult{-1, "", "no removal guard on this architecture"};
  // mkstemp replaces the X's and opens the file; the names are kept to read and unlink the files
  // afterwards.
  char out_name[] = "/tmp/quayline-test-out-XXXXXX";
  char err_name[] = "/tmp/quayline-test-err-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);

  // A map keeps one value per name. Option entries are applied after the inherited ones, so they
  // override them, and an entry with no value removes the name.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos)
      env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env)
    env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  // argv[0] is the program path itself.
  std::vector<std::string> argv_strings{program.native()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  // These file actions mirror what the child does on the fork path. They are also built on that
  // path, where they are only destroyed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.no_std_handles) {
    posix_spawn_file_actions_addclose(&actions, 0);
    posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  }
  if (!options.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  RunResult result;
  pid_t pid = 0;
  if (limited) {
    pid = start_with_limits(program, argv.data(), envp.data(), options, out_fd, err_fd);
  } else if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    // A failed spawn leaves exit_code at -1, but the capture files are still read, empty.
    pid = -1;
  }
  if (pid > 0) {
    int status = 0;
    // Retries until waitpid succeeds, for example after it is interrupted by a signal.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // Death by a signal maps to 128 plus the signal number, so signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  // Read only after both descriptors are closed and the child has been waited for.
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

bool platform_has_share_locks() {
  // Without share locks, ShareLock below does nothing and held() stays false.
  return false;
}

struct ShareLock::Releaser {};
ShareLock::ShareLock(const fs::path&) {}
ShareLock::~ShareLock() = default;
void ShareLock::release() {}
void ShareLock::release_after(unsigned) {}

}  // namespace quayline::test
