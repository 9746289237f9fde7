/*
 * Starts and ends processes on Windows. resolve_program turns a program name into a file, and
 * create_process launches it with inheritance limited, through a handle list, to the standard
 * handles it is given. start_detached hands the child duplicates of this process's standard
 * handles and does not wait. end_processes_by_image_name runs taskkill with its streams on NUL and
 * waits for it.
 */
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"

namespace quayline::platform {

namespace {

constexpr DWORD kCreationFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool is_ascii_letter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Splits off the next component of a prefix: the text up to the next separator, and what
// follows that separator.
std::pair<std::wstring_view, std::wstring_view> next_component(std::wstring_view rest,
                                                               bool verbatim) {
  // When verbatim is set only the backslash separates, so "a/b\c" gives "a/b" and "c"; otherwise
  // it gives "a" and "b\c". With no separator the rest is an empty view at the end, whose pointer
  // the share arithmetic uses.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == L'\\' || (!verbatim && rest[i] == L'/'))
      return {rest.substr(0, i), rest.substr(i + 1)};
  }
  return {rest, rest.substr(rest.size())};
}

struct Prefix {
  std::size_t length = 0;  // characters of the path taken by the prefix
  bool verbatim = false;   // "\\?\": only backslashes separate, "." is no alias
};

// The drive, share, device or verbatim prefix at the head of a path, if any.
Prefix parse_prefix(std::wstring_view path) {
  const auto taken = [&](std::wstring_view rest) { return path.size() - rest.size(); };
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::wstring_view rest = path.substr(2);
    if (path.starts_with(L"\\\\?\\")) {
      rest = path.substr(4);
      // For "\\?\UNC\srv\sh\a.exe" the prefix ends after the share: 4 + 4 + 3 + 1 + 2 = 14
      // characters.
      if (rest.starts_with(L"UNC\\")) {
        const auto after_server = next_component(rest.substr(4), true).second;
        const auto share = next_component(after_server, true).first;
        return {static_cast<std::size_t>(share.data() + share.size() - path.data()), true};
      }
      if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == L':')
        return {taken(rest) + 2, true};
      return {taken(rest) + next_component(rest, true).first.size(), true};
    }
    // For a "\\.\" device path the prefix is the marker plus the device name, and forward slashes
    // still separate.
    if (rest.size() >= 2 && rest[0] == L'.' && is_separator(rest[1])) {
      return {taken(rest) + 2 + next_component(rest.substr(2), false).first.size(), false};
    }
    const auto [server, after_server] = next_component(rest, false);
    const auto share = next_component(after_server, false).first;
    // A UNC prefix needs both a server and a share. "\\server" alone gives no prefix and is read
    // as plain components.
    if (!server.empty() && !share.empty())
      return {static_cast<std::size_t>(share.data() + share.size() - path.data()), false};
    return {};
  }
  // A drive letter counts as two characters whether or not a separator follows, so "C:app.exe"
  // leaves "app.exe".
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == L':')
    return {2, false};
  return {};
}

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  // INVALID_HANDLE_VALUE becomes null, so the destructor's single test covers both failure values.
  // Copying is not allowed, so each handle is closed once.
  explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle != nullptr)
      CloseHandle(handle);
  }
};

// The standard input, output and error a child gets; a null entry is a handle it does not
// get.
using StdHandles = std::array<HANDLE, 3>;

// Creates the process with handle inheritance limited to the given standard handles.
Status create_process(const std::wstring& application, std::wstring command_line,
                      const StdHandles& std_handles, PROCESS_INFORMATION& info) {
  // When every entry is null the child gets no standard handles and inherits nothing.
  const bool any_std_handle =
      std::any_of(std_handles.begin(), std_handles.end(), [](HANDLE h) { return h != nullptr; });
  std::vector<HANDLE> inherited;
  for (HANDLE h : std_handles) {
    // One handle may serve as both output and error, but it goes into the list only once.
    if (h == nullptr || std::find(inherited.begin(), inherited.end(), h) != inherited.end())
      continue;
    // Windows 7 refuses its console pseudo-handles (low bits 11, a character device) in a
    // handle list; they reach the child through the console, not through inheritance.
    if ((reinterpret_cast<std::uintptr_t>(h) & 0x3) == 0x3 && GetFileType(h) == FILE_TYPE_CHAR)
      continue;
    inherited.push_back(h);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  // cb and flags keep their plain STARTUPINFOW values unless an attribute list is attached below.
  DWORD flags = kCreationFlags;
  if (any_std_handle) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_handles[0];
    startup.StartupInfo.hStdOutput = std_handles[1];
    startup.StartupInfo.hStdError = std_handles[2];
  }
  // Pointer-aligned storage for the attribute list.
  std::vector<std::uintptr_t> attribute_storage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    // The first call only reports the size. The extra element rounds up: 52 bytes with 8-byte
    // elements gives 6 + 1 = 7 elements, or 56 bytes.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size / sizeof(std::uintptr_t) + 1);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
      return last_os_error();
    // With this list in place, bInheritHandles TRUE lets only the listed handles reach the child.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      // The error is read before DeleteProcThreadAttributeList can change it.
      Error error = last_os_error();
      DeleteProcThreadAttributeList(attributes);
      return error;
    }
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // The resolved file is passed as the application, so the command line's first token does not
  // choose the program. The null environment and directory give the child this process's own.
  const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                      any_std_handle ? TRUE : FALSE, flags, nullptr, nullptr,
                                      &startup.StartupInfo, &info);
  const DWORD code = GetLastError();
  // The list is deleted whether or not the process started, after the error code has been read.
  if (attributes != nullptr)
    DeleteProcThreadAttributeList(attributes);
  if (!created)
    return os_error(code);
  return success();
}

// A buffer that is too small makes the query return the size it needs, including the terminator. A
// 300-character folder in the 260-character buffer answers 301, the second pass answers 300, and
// the loop ends.
std::optional<std::wstring> system_folder(UINT (*query)(LPWSTR, UINT)) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0)
      return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

UINT system_directory(LPWSTR buffer, UINT size) {
  return GetSystemDirectoryW(buffer, size);
}

UINT windows_directory(LPWSTR buffer, UINT size) {
  return GetWindowsDirectoryW(buffer, size);
}

std::optional<std::wstring> path_variable() {
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  // If PATH grew between the two calls, this answer is not below size and none is returned.
  const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), size);
  if (length == 0 || length >= size)
    return std::nullopt;
  value.resize(length);
  return value;
}

// The folders of PATH, split at semicolons outside double quotes, the quotes dropped, empty
// entries skipped.
std::vector<std::wstring> split_path_variable(std::wstring_view value) {
  std::vector<std::wstring> folders;
  std::wstring current;
  bool quoted = false;
  for (const wchar_t c : value) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!current.empty())
        folders.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty())
    folders.push_back(std::move(current));
  return folders;
}

bool file_attributes_readable(const std::wstring& path) {
  // The check goes through api_path, so long names are tested in extended form. Any existing entry
  // counts, a folder included.
  const auto api = api_path(path);
  return api && GetFileAttributesW(api->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Matches ".exe" in any ASCII case: "A.EXE" matches, and "exe" is too short.
bool ends_with_exe(std::wstring_view name) {
  if (name.size() < 4)
    return false;
  const std::wstring_view tail = name.substr(name.size() - 4);
  return tail[0] == L'.' && (tail[1] == L'e' || tail[1] == L'E') &&
         (tail[2] == L'x' || tail[2] == L'X') && (tail[3] == L'e' || tail[3] == L'E');
}

// The file that CreateProcessW is given for a program as the caller named it.
Result<std::wstring> resolve_program(const std::wstring& given) {
  // A colon counts as a folder part, so "C:tool" is not searched for.
  const bool has_folder = given.find_first_of(L"\\/:") != std::wstring::npos;
  if (has_folder) {
    if (is_separator(given.back()))
      return make_error("program path has no file name", ErrorKind::InvalidInput);
    if (ends_with_exe(given))
      return given;
    // The name is tried with ".exe" added, so "bin\tool" becomes "bin\tool.exe" only if that file
    // exists. Otherwise the name goes as given and CreateProcessW reports the outcome.
    std::wstring with_exe = given + L".exe";
    if (file_attributes_readable(with_exe))
      return with_exe;
    return given;
  }

  std::wstring name = given;
  // ".exe" is added only to a name without any dot: "tool" becomes "tool.exe", while "tool.cmd"
  // and "my.tool" stay as they are.
  if (name.find(L'.') == std::wstring::npos)
    name += L".exe";
  // The search order is this executable's folder, the system folder, the Windows folder, then
  // PATH. The current directory is never searched.
  std::vector<std::wstring> folders;
  if (auto own = current_exe_path())
    folders.push_back(own->parent_path().native());
  if (auto folder = system_folder(system_directory))
    folders.push_back(std::move(*folder));
  if (auto folder = system_folder(windows_directory))
    folders.push_back(std::move(*folder));
  if (auto path = path_variable()) {
    for (std::wstring& folder : split_path_variable(*path))
      folders.push_back(std::move(folder));
  }
  for (std::wstring folder : folders) {
    if (!is_separator(folder.back()))
      folder += L'\\';
    folder += name;
    if (file_attributes_readable(folder))
      return folder;
  }
  return make_error("program not found", ErrorKind::NotFound);
}

HANDLE open_null_device(DWORD access) {
  // The NUL handles are opened inheritable, but create_process still passes them only through its
  // handle list.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileW(L"\\\\.\\NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

std::string image_name(const Path& exe) {
  const std::wstring_view path(exe.native());
  // The prefix is skipped, so a drive or share never becomes the name, and verbatim paths split at
  // backslashes only.
  const Prefix prefix = parse_prefix(path);
  std::wstring_view rest = path.substr(prefix.length);
  std::wstring_view last;
  while (!rest.empty()) {
    auto [component, after] = next_component(rest, prefix.verbatim);
    if (!component.empty() && (prefix.verbatim || component != L"."))
      last = component;
    if (component.size() == rest.size())
      break;
    rest = after;
  }
  // "C:\apps\tool.exe\." gives "tool.exe", while "\\server\share\" and "C:\" give the empty text.
  if (last.empty() || last == L".." || last == L".")
    return "";
  return wide_to_utf8_lossy(last);
}

void end_processes_by_image_name(std::string_view name) {
  const std::wstring program = L"taskkill";
  // taskkill is found like any other program; when it is not found, nothing is run.
  auto resolved = resolve_program(program);
  if (!resolved)
    return;
  // A name with a blank is quoted, so "my app.exe" yields "taskkill" /F /IM "my app.exe".
  std::wstring command_line = L"\"" + program + L"\"";
  for (const std::wstring& argument :
       {std::wstring(L"/F"), std::wstring(L"/IM"), wtf8_to_wide(name)}) {
    command_line += L' ';
    append_command_line_argument<wchar_t>(command_line, argument);
  }
  const OwnedHandle input(open_null_device(GENERIC_READ));
  const OwnedHandle output(open_null_device(GENERIC_WRITE));
  const OwnedHandle error(open_null_device(GENERIC_WRITE));
  // taskkill's output goes to NUL, and if any of the three handles cannot be opened nothing is
  // run.
  if (input.handle == nullptr || output.handle == nullptr || error.handle == nullptr)
    return;
  PROCESS_INFORMATION info{};
  if (!create_process(*resolved, command_line, {input.handle, output.handle, error.handle}, info)) {
    return;
  }
  const OwnedHandle process(info.hProcess);
  const OwnedHandle thread(info.hThread);
  // This blocks until taskkill ends, so its work is over before the caller continues. The process
  // and thread handles close on return.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(info.hProcess, &exit_code);
}

Status start_detached(const Path& program) {
  const std::wstring& given = program.native();
  auto resolved = resolve_program(given);
  if (!resolved)
    return std::move(resolved).error();

  // The tool's own standard handles, duplicated so that only these copies are inheritable.
  std::array<OwnedHandle, 3> duplicates;
  const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  StdHandles handles{};
  for (std::size_t i = 0; i < which.size(); ++i) {
    const HANDLE own = GetStdHandle(which[i]);
    // A missing standard handle leaves a null entry, which the child does not get.
    if (own == nullptr || own == INVALID_HANDLE_VALUE)
      continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return last_os_error();
    }
    duplicates[i].handle = copy;
    handles[i] = copy;
  }

  PROCESS_INFORMATION info{};
  // The command line holds only the quoted name, so the child gets no arguments. The duplicates
  // close on return, after the child has its own copies.
  if (Status created = create_process(*resolved, L"\"" + given + L"\"", handles, info); !created)
    return created;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return success();
}

}  // namespace quayline::platform
