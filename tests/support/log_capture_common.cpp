/*
 * Installs test hooks into the tool's logging and lock-retry code for the lifetime of an object.
 * The constructor routes log records or retry sleeps into the object's vector, and the destructor
 * removes the hook by passing nullptr.
 */
#include "support/log_capture.h"

#include <string_view>

#include "file_ops.h"
#include "log.h"

namespace quayline::test {

LogCapture::LogCapture() {
  // The hook captures this, so records go to this object until its destructor clears the sink.
  set_log_sink_for_testing([this](LogLevel level, std::string_view message) {
    lines_.push_back(std::string(log_level_name(level)) + " - " + std::string(message));
  });
}

LogCapture::~LogCapture() {
  set_log_sink_for_testing(nullptr);
}

RecordedRetrySleeps::RecordedRetrySleeps() {
  // Each sleep is recorded instead of taken, so lock retries run with no delay while this object
  // lives.
  set_lock_retry_sleep_for_testing(
      [this](std::chrono::milliseconds duration) { sleeps_.push_back(duration); });
}

RecordedRetrySleeps::~RecordedRetrySleeps() {
  set_lock_retry_sleep_for_testing(nullptr);
}

}  // namespace quayline::test
