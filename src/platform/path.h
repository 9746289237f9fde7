// Platform paths: UTF-16 on Windows, bytes on POSIX, held exactly as they were given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"

namespace quayline {

using Path = std::filesystem::path;

namespace platform {

// A command-line argument as handed to the parser (UTF-8; on Windows WTF-8, so that unpaired
// surrogates survive) turned back into the exact platform path it came from.
Path path_from_arg(std::string_view arg);

// The inverse of path_from_arg: UTF-8 (WTF-8 on Windows) without any loss.
std::string path_to_arg(const Path& path);

// The path as UTF-8 text for plain display; anything that is not valid text is shown as the
// replacement character U+FFFD.
std::string path_to_utf8_lossy(const Path& path);

// The text that the platform layer hands to the system for `path`. On Windows a path whose
// full form reaches the classic length limit goes in that full form with the extended-length
// prefix ("\\?\C:\..." or "\\?\UNC\server\share\..."), relative paths included; every
// other path, and every path on POSIX, goes exactly as given. On Windows a path whose extended
// form is longer than the system takes (32,767 characters) fails here, with
// ERROR_FILENAME_EXCED_RANGE, before any call sees it.
Result<Path::string_type> api_path(const Path& path);

// The path by which the platform layer reaches the entry `name` of the listing of `folder`,
// with the name exactly as listed. On Windows the extended form of the folder's full path
// joined with the name, so that the system changes nothing in it (it would drop a trailing dot
// or space, read "..." as ".." and "con" as a device); on POSIX the folder joined with the
// name. Either way such a path is the folder path for the entries below it.
Result<Path> listed_entry_path(const Path& folder, std::basic_string_view<Path::value_type> name);

}  // namespace platform
}  // namespace quayline
