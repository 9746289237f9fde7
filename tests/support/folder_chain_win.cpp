/*
 * Builds and checks folder chains on Windows by growing one absolute path in the "\\?\" form,
 * level by level. Each call names the full path but is not held to the usual path length limit.
 * long_form converts the root once. make_folder_chain creates each level and then a four-byte leaf
 * file. folder_chain_complete only builds the path and checks the leaf's attributes.
 */
#include <windows.h>

#include "support/folder_chain.h"

namespace quayline::test {

namespace {

// `root` in the "\\?\" form, which names paths of up to 32,767 characters.
std::wstring long_form(const std::filesystem::path& root) {
  const std::wstring given = root.native();
  // Called with no buffer, GetFullPathNameW returns the size needed including the terminating
  // null. The second call returns the length without it, and the string is cut to that length.
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  full.resize(length);
  // A UNC path such as "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
  if (full.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  // For example, "C:\tmp\r" becomes "\\?\C:\tmp\r".
  return L"\\\\?\\" + full;
}

}  // namespace

bool make_folder_chain(const std::filesystem::path& root, const std::string& name,
                       std::size_t levels) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  std::wstring path = long_form(root);
  // Each byte is widened on its own, so only ASCII names come through unchanged.
  const std::wstring wide_name(name.begin(), name.end());
  for (std::size_t i = 0; i < levels; ++i) {
    path += L'\\';
    path += wide_name;
    // An existing level makes CreateDirectoryW fail, so the chain must not already be there.
    if (!CreateDirectoryW(path.c_str(), nullptr))
      return false;
  }
  path += L"\\leaf";
  // CREATE_ALWAYS replaces an earlier leaf, and no other opener may share the file while it is
  // written.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, "leaf", 4, &written, nullptr) && written == 4;
  return CloseHandle(file) && ok;
}

std::size_t deep_tree_levels() {
  return 300;
}

std::vector<std::size_t> nested_archive_levels() {
  return {300};
}

bool folder_chain_complete(const std::filesystem::path& root, const std::string& name,
                           std::size_t levels) {
  std::wstring path = long_form(root);
  const std::wstring wide_name(name.begin(), name.end());
  for (std::size_t i = 0; i < levels; ++i) {
    path += L'\\';
    path += wide_name;
  }
  path += L"\\leaf";
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Only the leaf is queried, since it can exist only if every level above it does. It must be a
  // file of exactly 4 bytes, with both size halves checked.
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && data.nFileSizeLow == 4 &&
         data.nFileSizeHigh == 0;
}

}  // namespace quayline::test
