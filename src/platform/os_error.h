// Operating-system errors as error values.
#pragma once

#include <cstdint>

#include "error.h"

namespace quayline::platform {

// The one mapping from an OS code (a Windows error code, or an errno value) to a kind.
ErrorKind error_kind_for_os_code(std::int64_t code);

// The system's message for the code, trailing white space removed.
std::string os_error_text(std::int64_t code);

// An error value for an OS code: message "{system text} (os error {code})", the mapped kind
// and the code.
Error os_error(std::int64_t code);

// os_error for the calling thread's last error (GetLastError or errno).
Error last_os_error();

}  // namespace quayline::platform
