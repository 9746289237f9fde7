/*
 * Reads variables, the executable path and the command line through the wide-character API and
 * converts them to WTF-8; a variable that is not valid UTF-16 counts as unset.
 */
#include "platform/env.h"

#include <windows.h>

// After windows.h, whose declarations it needs.
#include <shellapi.h>

#include "platform/wide_win.h"

namespace quayline::platform {

namespace {

std::optional<std::wstring> wide_env_var(const char* name) {
  const std::wstring wide_name = wtf8_to_wide(name);
  // A zero return means an unset variable or a failure; clearing the last error first lets
  // ERROR_ENVVAR_NOT_FOUND mark the unset case, and other failures give an empty value.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
      return std::nullopt;
    return std::wstring();
  }
  // The first call's size counts the terminating zero; the second returns the length without it,
  // which the resize cuts to.
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return value;
}

bool is_valid_utf16(const std::wstring& text) {
  return wide_to_utf8_lossy(text) == wide_to_wtf8(text);
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
  auto value = wide_env_var(name);
  if (!value || !is_valid_utf16(*value))
    return std::nullopt;
  return wide_to_wtf8(*value);
}

std::optional<Path> env_var_path(const char* name) {
  auto value = wide_env_var(name);
  if (!value || !is_valid_utf16(*value))
    return std::nullopt;
  return Path(*value);
}

std::optional<Path> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::nullopt;
    // A full buffer means the path was cut short: 260 characters returned into 260 doubles the
    // buffer to 520 and tries again.
    if (length < buffer.size()) {
      buffer.resize(length);
      return Path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> command_line_args(int, const char* const*) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr)
    return args;
  for (int i = 0; i < count; ++i)
    args.push_back(wide_to_wtf8(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace quayline::platform
