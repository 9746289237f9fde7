#include "quoted_path.h"

namespace quayline {

std::string quote_path(const Path& path) {
  return "\"" + platform::path_to_utf8_lossy(path) + "\"";
}

}  // namespace quayline
