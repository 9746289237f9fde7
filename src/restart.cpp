/*
 * Ends every running process that has the executable's image name, waits a fixed settle time, then
 * starts the executable detached, logging each step. Both entry points return success without
 * doing anything when no executable path is given; otherwise they first sleep for the caller's
 * delay. A missing executable is reported before any process is ended. A failed start keeps the
 * start's error kind and OS code under a new message.
 */
#include <string>

#include "commands.h"
#include "log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "quoted_path.h"

namespace quayline {

namespace {

// Time for the ended processes to go and release their files before the new start.
constexpr std::uint64_t kSettleSeconds = 2;

Status restart_application(const Path& exe) {
  log_info("Restarting application: " + quote_path(exe));
  // Checked before anything else, so a wrong path never ends the running instances.
  if (!platform::metadata(exe).ok())
    return make_error("Executable does not exist: " + quote_path(exe), ErrorKind::NotFound);

  const std::string name = platform::image_name(exe);
  log_info("Attempting to terminate existing processes: " + name);
  // No status is taken from this call, so the start goes ahead whether or not any process was
  // found or ended.
  platform::end_processes_by_image_name(name);
  log_info("Attempted to terminate existing processes");

  platform::sleep_seconds(kSettleSeconds);

  log_info("Starting application: " + quote_path(exe));
  if (Status started = platform::start_detached(exe); !started) {
    const Error& failure = started.error();
    Error error = make_error("Failed to start application: " + failure.message, failure.kind);
    error.os_code = failure.os_code;
    log_error(error.message);
    return error;
  }
  log_info("Application started successfully");
  return success();
}

Status wait_and_restart(const Path& exe, std::uint64_t delay) {
  log_info("Waiting " + std::to_string(delay) + " seconds before restarting application...");
  platform::sleep_seconds(delay);
  return restart_application(exe);
}

}  // namespace

Status run_restart(const std::optional<Path>& exe_path, std::uint64_t delay) {
  if (!exe_path) {
    log_info("No executable path provided, skipping restart");
    return success();
  }
  return wait_and_restart(*exe_path, delay);
}

Status delayed_restart(bool restart, const std::optional<Path>& exe_path,
                       std::uint64_t restart_delay) {
  if (!restart)
    return success();
  if (!exe_path) {
    log_info("Restart requested but no executable path provided, skipping restart");
    return success();
  }
  return wait_and_restart(*exe_path, restart_delay);
}

}  // namespace quayline
