// The process environment: variables, the tool's own path and its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"

namespace quayline::platform {

// The variable's value as UTF-8; none when it is unset or not valid Unicode.
std::optional<std::string> env_var(const char* name);

// The variable's value as a platform path, taken unchanged; none when unset or not valid
// Unicode.
std::optional<Path> env_var_path(const char* name);

// The full path of the running executable; none when it cannot be had.
std::optional<Path> current_exe_path();

// The process's arguments as the platform splits the command line, the program first, as
// UTF-8 (WTF-8 on Windows).
std::vector<std::string> command_line_args();

}  // namespace quayline::platform
