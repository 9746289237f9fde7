// How the tool's own log lines and messages show a path: in double quotes, with escapes.
#pragma once

#include <string>

#include "platform/path.h"

namespace quayline {

std::string quote_path(const Path& path);

}  // namespace quayline
