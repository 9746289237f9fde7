// The call stack of the current thread as text, one frame a line.
#pragma once

#include <string>

namespace quayline::platform {

std::string capture_backtrace();

}  // namespace quayline::platform
