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

// The process's arguments, the program first, as UTF-8 (WTF-8 on Windows), from the `argc` and
// `argv` that `main` received. On POSIX they are that `argv`, byte for byte. Windows hands
// `main` arguments in the ANSI code page, which loses characters: there the command line is
// split by the system's own rules (GetCommandLineW) and `argv` is not read.
std::vector<std::string> command_line_args(int argc, const char* const* argv);

}  // namespace quayline::platform
