/*
 * Maps a free drive letter between P and Y to a folder. Under Wine it makes a symbolic link in the
 * prefix's dosdevices folder by running ln through drive Z:, and on Windows it defines a session
 * DOS device. The destructor undoes whichever was made, using wine_link_ to tell the two apart.
 */
#include <windows.h>

#include <string>

#include "platform/wide_win.h"
#include "support/drive_mapping.h"
#include "support/harness.h"

namespace quayline::test {

namespace {

// Wine's ntdll exports wine_get_version, and Windows' ntdll does not.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of a Windows path, as Wine maps it; empty when it cannot.
std::string unix_path_of(const std::filesystem::path& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr)
    return "";
  // The returned string lives on the process heap, so it is copied before HeapFree releases it.
  char* unix_path = convert(path.c_str());
  if (unix_path == nullptr)
    return "";
  std::string result = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

std::string environment(const wchar_t* name) {
  // A length of 0 means the variable is missing or empty; a length at or above 32768 means the
  // value did not fit, and both give an empty string.
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 || length >= 32768)
    return "";
  return platform::wide_to_wtf8(std::wstring(value, length));
}

// Wine starts a Unix program like a Windows one; its Linux root is drive Z:.
bool run_unix(const std::string& program, const std::vector<std::string>& args) {
  // The Linux path is appended to "Z:", so /bin/ln runs as Z:/bin/ln; only exit code 0 counts as
  // success.
  return run_program(fs::path(L"Z:" + platform::wtf8_to_wide(program)), args).exit_code == 0;
}

}  // namespace

bool platform_has_drive_letters() {
  return true;
}

MappedDrive::MappedDrive(const std::filesystem::path& folder) {
  // The letters in use are read once, before any attempt; bit 0 stands for A, so the letter Q
  // tests bit 16.
  const DWORD taken = GetLogicalDrives();
  if (under_wine()) {
    std::string prefix = environment(L"WINEPREFIX");
    if (prefix.empty())
      prefix = environment(L"HOME") + "/.wine";
    const std::string target = unix_path_of(folder);
    if (target.empty())
      return;
    // Creating the link fails when the letter is taken meanwhile, by a test running in parallel.
    for (char letter = 'P'; letter <= 'Y'; ++letter) {
      if ((taken & (1u << (letter - 'A'))) != 0)
        continue;
      // letter + 32 is the lower-case letter, so 'Q' gives the link name q: in the dosdevices
      // folder.
      const std::string link = prefix + "/dosdevices/" + static_cast<char>(letter + 32) + ":";
      if (run_unix("/bin/ln", {"-s", target, link})) {
        drive_ = std::string(1, letter) + ":";
        wine_link_ = link;
        return;
      }
    }
    // When every link attempt fails under Wine, no DOS device is tried and drive_ stays empty.
    return;
  }
  for (char letter = 'P'; letter <= 'Y'; ++letter) {
    if ((taken & (1u << (letter - 'A'))) != 0)
      continue;
    const std::wstring device = {static_cast<wchar_t>(letter), L':'};
    // The first letter whose device definition succeeds is kept; if none succeeds, drive_ stays
    // empty.
    if (DefineDosDeviceW(0, device.c_str(), folder.c_str())) {
      drive_ = std::string(1, letter) + ":";
      return;
    }
  }
}

MappedDrive::~MappedDrive() {
  if (drive_.empty())
    return;
  if (!wine_link_.empty()) {
    // The link is removed with rm -f, and a failure is not reported.
    run_unix("/bin/rm", {"-f", wine_link_});
    return;
  }
  const std::wstring device = platform::wtf8_to_wide(drive_);
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, device.c_str(), nullptr);
}

}  // namespace quayline::test
