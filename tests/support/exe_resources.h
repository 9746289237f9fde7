// The resources that the Windows executable carries: its manifest and its version record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quayline::test {

struct ExeResources {
  // The application manifest (resource type 24, id 1) as its UTF-8 text.
  std::string manifest;
  // The version record (VS_VERSIONINFO) as raw bytes: its strings are UTF-16.
  std::string version_record;
  // FILEVERSION of its fixed part, as "a.b.c.d".
  std::string file_version;
};

// None where the platform's executables carry no such resources (POSIX) or the file holds
// none of them.
std::optional<ExeResources> read_exe_resources(const std::filesystem::path& executable);

// UTF-16LE bytes of ASCII text, to search the version record with.
std::string utf16le(const std::string& ascii);

}  // namespace quayline::test
