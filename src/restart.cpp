#include "commands.h"
#include "log.h"

namespace quayline {

Status run_restart(const std::optional<Path>&, std::uint64_t) {
  return make_error("restart is not implemented yet", ErrorKind::Unsupported);
}

Status delayed_restart(bool restart, const std::optional<Path>& exe_path, std::uint64_t) {
  if (!restart)
    return success();
  if (!exe_path) {
    log_info("No executable path provided, skipping restart");
    return success();
  }
  return make_error("restarting the application is not implemented yet", ErrorKind::Unsupported);
}

}  // namespace quayline
