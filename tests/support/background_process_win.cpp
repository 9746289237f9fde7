/*
 * Starts the program with CreateProcessW, with its standard handles on NUL, and keeps the process
 * handle in id_, closing the thread handle at once. wait_for_exit waits on that handle, and kill
 * terminates the process with exit code 1 and then waits for it. The destructor kills the process
 * before it closes the handle.
 */
#include <windows.h>

#include <string>

#include "support/background_process.h"

namespace quayline::test {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program) {
  // The NUL handles are inheritable, and CreateProcessW is told to inherit handles, so the child
  // can take them as its standard handles.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // The command line holds only the quoted program path; CreateProcessW may write into this
  // buffer, which is why it gets the non-const data().
  std::wstring command_line = L"\"" + program.native() + L"\"";
  PROCESS_INFORMATION info{};
  if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    id_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    started_ = true;
  }
  // The parent closes its own NUL handles whether or not the start succeeded.
  for (HANDLE h : {input, output}) {
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  }
}

BackgroundProcess::~BackgroundProcess() {
  kill();
  if (started_)
    CloseHandle(reinterpret_cast<HANDLE>(id_));
}

bool BackgroundProcess::wait_for_exit(unsigned milliseconds) {
  if (!started_ || ended_)
    return true;
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(id_), milliseconds) == WAIT_OBJECT_0)
    ended_ = true;
  return ended_;
}

void BackgroundProcess::kill() {
  if (!started_ || ended_)
    return;
  TerminateProcess(reinterpret_cast<HANDLE>(id_), 1);
  // Waits at most 10 seconds, and ended_ is set even when the process has not ended by then.
  WaitForSingleObject(reinterpret_cast<HANDLE>(id_), 10000);
  ended_ = true;
}

}  // namespace quayline::test
