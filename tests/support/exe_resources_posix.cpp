/*
 * Reads no executable resources on POSIX, so every path gives no result.
 */
#include "support/exe_resources.h"

namespace quayline::test {

std::optional<ExeResources> read_exe_resources(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace quayline::test
