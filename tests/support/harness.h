// What the tests share: a fresh folder per case, running the built tool, reading its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quayline::test {

namespace fs = std::filesystem;

// A new, empty folder for one test case, removed when the case ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

struct RunOptions {
  // Current directory of the tool; the test's own when empty.
  fs::path cwd;
  // Variables to set (a value) or to remove (none); everything else is inherited. LOG_DIR is
  // not set by default: tests that run the tool set it to a folder of their own.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Start the tool without standard handles (on Windows a detached process).
  bool no_std_handles = false;
  // POSIX only (see posix_run_limits_available): the largest file the program may write
  // (RLIMIT_FSIZE), with SIGXFSZ ignored, so that a write past it fails with EFBIG and the
  // program goes on.
  std::optional<std::uint64_t> file_size_limit;
  // POSIX only: every removal and rename the program tries fails with EPERM (a seccomp filter
  // set before it starts; it is not started at all when the filter cannot be set). A test of a
  // refusal to delete uses it so that a missing refusal still removes nothing.
  bool deny_removals = false;
};

// Whether file_size_limit and deny_removals can be used. Where they cannot, run_program runs
// nothing when one is asked for and returns exit code -1.
bool posix_run_limits_available();

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output, bytes
  std::string err;  // standard error, bytes
};

// The built quayline executable.
fs::path tool_path();
// A path of the build tree, as the build passes it (a Linux path), the way this test process
// reaches it (under Wine through drive Z:).
fs::path build_tree_path(const std::string& path);
// A helper program built beside the tool (tests/programs), by its name without extension.
fs::path helper_program_path(const std::string& name);

// Runs a program to its end; arguments are UTF-8 (WTF-8 on Windows) and handed over exactly.
RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
// Runs the tool with LOG_DIR set to `log_dir` (unless options.env names LOG_DIR itself).
RunResult run_tool(const std::vector<std::string>& args, const fs::path& log_dir,
                   RunOptions options = {});

// A path as the tool's command line takes it.
std::string arg(const fs::path& path);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// The text of the one log file in `log_dir` ("" when there is none).
std::string read_log(const fs::path& log_dir);
// The log's lines with the "[time] [quayline] " prefix removed: "INFO - message".
std::vector<std::string> log_messages(const fs::path& log_dir);

// Whether this platform gives real sharing violations (Windows, Wine included).
bool platform_has_share_locks();

// Holds a file open with no sharing, so that other processes get a sharing violation, until
// release() or destruction. Only where platform_has_share_locks().
class ShareLock {
 public:
  explicit ShareLock(const fs::path& path);
  ~ShareLock();
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;
  bool held() const { return handle_ != nullptr; }
  void release();
  // Releases the lock from another thread after `milliseconds`.
  void release_after(unsigned milliseconds);

 private:
  void* handle_ = nullptr;
  struct Releaser;
  Releaser* releaser_ = nullptr;
};

}  // namespace quayline::test
