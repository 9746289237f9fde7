/*
 * Builds "\\?\" paths by hand so that Windows takes each name as written, then makes, reads and
 * removes entries only through wide Win32 calls. remove_exact_tree walks the tree recursively with
 * FindFirstFileW/FindNextFileW and deletes each entry by its exact path.
 */
#include <windows.h>

#include "platform/wide_win.h"
#include "support/exact_names.h"

namespace quayline::test {

std::filesystem::path exact_path(const std::filesystem::path& folder, const std::string& relative) {
  // The "\\?\" form applies no slash conversion, so every / in folder and relative becomes a
  // backslash here; folder must be a full path.
  std::wstring path = L"\\\\?\\" + folder.native();
  for (wchar_t& c : path) {
    if (c == L'/')
      c = L'\\';
  }
  while (path.back() == L'\\')
    path.pop_back();
  path += L'\\';
  for (wchar_t c : platform::wtf8_to_wide(relative))
    path += c == L'/' ? L'\\' : c;
  return std::filesystem::path(path);
}

bool make_exact_folder(const std::filesystem::path& folder, const std::string& relative) {
  return CreateDirectoryW(exact_path(folder, relative).c_str(), nullptr) != 0;
}

bool make_exact_file(const std::filesystem::path& folder, const std::string& relative,
                     const std::string& content) {
  // CREATE_NEW fails when the entry already exists, whereas the POSIX version truncates an
  // existing file.
  HANDLE file = CreateFileW(exact_path(folder, relative).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  // A short write counts as a failure, and so does a failed CloseHandle.
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  return CloseHandle(file) && ok;
}

std::optional<std::string> read_exact_file(const std::filesystem::path& folder,
                                           const std::string& relative) {
  HANDLE file = CreateFileW(exact_path(folder, relative).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  // Reading stops when ReadFile succeeds with zero bytes, which marks the end of the file; a
  // failed read discards everything read so far.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0)
    content.append(buffer, got);
  CloseHandle(file);
  if (!ok)
    return std::nullopt;
  return content;
}

namespace {

void remove_below(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..")
      continue;
    const std::wstring path = folder + L"\\" + name;
    // Attributes are reset to normal first, since a read-only entry cannot be deleted.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Reparse-point folders are removed themselves, without descending into what they point to.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        remove_below(path);
      // Errors of RemoveDirectoryW and DeleteFileW are ignored, and a folder that cannot be listed
      // is skipped.
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

void remove_exact_tree(const std::filesystem::path& folder) {
  // exact_path with an empty relative ends in a backslash, which is dropped here before the folder
  // is searched and removed.
  std::wstring path = exact_path(folder, "").native();
  path.pop_back();
  remove_below(path);
  RemoveDirectoryW(path.c_str());
}

}  // namespace quayline::test
