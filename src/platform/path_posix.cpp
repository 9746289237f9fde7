/*
 * Handles POSIX paths as raw bytes. Arguments and system paths pass through unchanged, and only
 * the display form checks the bytes as UTF-8.
 */
#include "platform/path.h"

#include <cstdint>

#include "path_terms.h"
#include "utf8.h"

namespace quayline::platform {

Path path_from_arg(std::string_view arg) {
  return Path(std::string(arg));
}

std::string path_to_arg(const Path& path) {
  return path.native();
}

Result<Path::string_type> api_path(const Path& path) {
  return path.native();
}

Result<Path> listed_entry_path(const Path& folder, std::string_view name) {
  return Path(join_name(std::string_view(folder.native()), name, PathStyle::Posix));
}

std::string path_to_utf8_lossy(const Path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t code = 0;
    const std::size_t length = decode_utf8(s, i, code);
    // A length of 0 is taken as no valid sequence at i. Each bad byte becomes one U+FFFD, so
    // "a\xFFb" shows as "a", U+FFFD, "b".
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace quayline::platform
