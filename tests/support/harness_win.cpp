/*
 * Runs programs for the tests on Windows and under Wine, with build-tree paths mapped to drive Z:.
 * run_program quotes each argument into one command line and builds a Unicode environment block
 * from this process's own, with the requested changes applied. It captures standard output and
 * error in inheritable files under the temp folder and waits for the process to end. ShareLock
 * keeps a handle opened with no sharing, and another thread may close it after a delay.
 */
#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/process.h"
#include "platform/wide_win.h"
#include "support/harness.h"

namespace quayline::test {

namespace {

// The build passes Linux paths; inside Wine the Linux root is drive Z:.
fs::path from_build_path(std::string path) {
  // Only paths starting with '/' change: "/build/bin/tool" becomes "Z:\build\bin\tool". Other
  // paths pass through unchanged.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/')
        c = '\\';
    }
    path = "Z:" + path;
  }
  return fs::path(path);
}

HANDLE create_capture_file(const fs::path& path) {
  // The handle is inheritable so that the child can use it as its standard output or error.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Shared for deletion: a program the tool started may still hold the file when it goes.
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

fs::path tool_path() {
  return from_build_path(QUAYLINE_TOOL_PATH);
}

fs::path build_tree_path(const std::string& path) {
  return from_build_path(path);
}

fs::path helper_program_path(const std::string& name) {
  // Helper programs get the ".exe" extension.
  return from_build_path(QUAYLINE_TEST_HELPERS_DIR) / (name + ".exe");
}

std::string arg(const fs::path& path) {
  // WTF-8 lets a Windows name with unpaired surrogates pass through to the tool's command line and
  // back.
  return platform::wide_to_wtf8(path.native());
}

bool posix_run_limits_available() {
  return false;
}

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  // Neither limit exists on this platform, so nothing runs.
  if (options.file_size_limit || options.deny_removals)
    return RunResult{-1, "", "file-size limit and removal guard are POSIX only"};
  // The process ID and this counter keep capture file names apart between runs and between
  // processes.
  static int counter = 0;
  const fs::path capture_dir = fs::temp_directory_path() / "quayline-tests";
  fs::create_directories(capture_dir);
  const std::wstring stem =
      L"capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  const fs::path out_path = capture_dir / (stem + L".out");
  const fs::path err_path = capture_dir / (stem + L".err");

  std::wstring command_line;
  // The program path is the first argument, quoted like the rest.
  platform::append_command_line_argument<wchar_t>(command_line, program.native());
  for (const std::string& a : args) {
    command_line += L' ';
    platform::append_command_line_argument<wchar_t>(command_line, platform::wtf8_to_wide(a));
  }

  // Names are compared case-sensitively here, so an option entry must match an inherited name's
  // case exactly to replace or remove it.
  std::map<std::wstring, std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated entries that ends with an empty one.
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      // The search starts at index 1 because some entries, such as "=C:=...", begin with '='; they
      // keep that '=' in their name.
      const auto eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos)
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[platform::wtf8_to_wide(name)] = platform::wtf8_to_wide(*value);
    } else {
      env.erase(platform::wtf8_to_wide(name));
    }
  }
  std::wstring env_block;
  for (const auto& [name, value] : env)
    env_block += name + L"=" + value + L'\0';
  // A second null ends the block.
  env_block += L'\0';

  RunResult result;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE out_file = INVALID_HANDLE_VALUE;
  HANDLE err_file = INVALID_HANDLE_VALUE;
  HANDLE in_file = INVALID_HANDLE_VALUE;
  // CREATE_UNICODE_ENVIRONMENT is needed because the block is made of wide characters.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  BOOL inherit = TRUE;
  if (options.no_std_handles) {
    // Wine runs nothing that starts with a closed handle from the Linux side, so the case of a
    // process without standard handles is made here, with a detached process.
    flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS;
    // Nothing is inherited and no capture files are made, so out and err stay empty.
    inherit = FALSE;
  } else {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in_file = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          OPEN_EXISTING, 0, nullptr);
    out_file = create_capture_file(out_path);
    err_file = create_capture_file(err_path);
    startup.hStdInput = in_file;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
  }
  PROCESS_INFORMATION process{};
  const std::wstring cwd = options.cwd.native();
  // CreateProcessW may modify the command-line buffer, so it gets a mutable pointer. An empty cwd
  // gives nullptr, and the child then inherits this process's folder.
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                     env_block.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // A failed start leaves exit_code at -1. A code above INT_MAX comes out negative after the
    // cast.
    result.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // This process's copies are closed before the captures are read, and only after the child has
  // ended.
  for (HANDLE h : {in_file, out_file, err_file}) {
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  }
  if (!options.no_std_handles) {
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    DeleteFileW(out_path.c_str());
    DeleteFileW(err_path.c_str());
  }
  return result;
}

bool platform_has_share_locks() {
  return true;
}

struct ShareLock::Releaser {
  std::thread thread;
};

ShareLock::ShareLock(const fs::path& path) {
  // Share mode 0 excludes every other open, and FILE_FLAG_BACKUP_SEMANTICS lets a folder be locked
  // too. On failure handle_ stays null, so held() is false.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    handle_ = handle;
}

ShareLock::~ShareLock() {
  // Joining first means the release thread has finished before the object goes away.
  if (releaser_ != nullptr) {
    releaser_->thread.join();
    delete releaser_;
  }
  // When the thread has already released the handle, handle_ is null and this does nothing.
  release();
}

void ShareLock::release() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

void ShareLock::release_after(unsigned milliseconds) {
  // The thread calls release on this object, and the destructor joins it.
  releaser_ = new Releaser{std::thread([this, milliseconds] {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    release();
  })};
}

}  // namespace quayline::test
