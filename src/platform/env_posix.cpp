/*
 * Reads variables with getenv and rejects any that path_to_utf8_lossy would alter, takes the
 * executable from /proc/self/exe, and copies argv as it is.
 */
#include "platform/env.h"

#include <unistd.h>

#include <limits.h>
#include <cstdlib>

namespace quayline::platform {

namespace {

bool is_valid_utf8(const std::string& s) {
  return path_to_utf8_lossy(Path(s)) == s;
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text))
    return std::nullopt;
  return text;
}

std::optional<Path> env_var_path(const char* name) {
  auto value = env_var(name);
  if (!value)
    return std::nullopt;
  return Path(*value);
}

std::optional<Path> current_exe_path() {
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating zero, so the length it returns bounds the copy.
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0)
    return std::nullopt;
  return Path(std::string(buffer, static_cast<std::size_t>(length)));
}

std::vector<std::string> command_line_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Stops at the first null entry even if argc counts more.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  return args;
}

}  // namespace quayline::platform
