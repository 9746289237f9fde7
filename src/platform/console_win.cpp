#include "platform/console.h"

#include <windows.h>

#include <string>

#include "platform/wide_win.h"

namespace quayline::platform {

namespace {

HANDLE handle_of(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void reserve_std_streams() {
  // Files opened later never become standard handles on Windows.
}

void write_std(StdStream stream, std::string_view text) {
  HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return;
  if (is_console(handle)) {
    // A console shows the same characters whatever its code page.
    const std::wstring wide = wtf8_to_wide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0)
      return;
    text.remove_prefix(written);
  }
}

bool is_terminal(StdStream stream) {
  HANDLE handle = handle_of(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && is_console(handle);
}

bool enable_colour(StdStream stream) {
  HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return false;
  // Consoles before Windows 10 refuse escape processing and would show the escapes as text.
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;
  return (mode & kVirtualTerminalProcessing) != 0 ||
         SetConsoleMode(handle, mode | kVirtualTerminalProcessing) != 0;
}

}  // namespace quayline::platform
