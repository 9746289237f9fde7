// Platform paths: UTF-16 on Windows, bytes on POSIX, held exactly as they were given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace platform
}  // namespace quayline
