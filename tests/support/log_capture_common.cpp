#include "support/log_capture.h"

#include <string_view>

#include "file_ops.h"
#include "log.h"

namespace quayline::test {

namespace {

const char* level_word(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Off:
      break;
  }
  return "OFF";
}

}  // namespace

LogCapture::LogCapture() {
  set_log_sink_for_testing([this](LogLevel level, std::string_view message) {
    lines_.push_back(std::string(level_word(level)) + " - " + std::string(message));
  });
}

LogCapture::~LogCapture() {
  set_log_sink_for_testing(nullptr);
}

RecordedRetrySleeps::RecordedRetrySleeps() {
  set_lock_retry_sleep_for_testing(
      [this](std::chrono::milliseconds duration) { sleeps_.push_back(duration); });
}

RecordedRetrySleeps::~RecordedRetrySleeps() {
  set_lock_retry_sleep_for_testing(nullptr);
}

}  // namespace quayline::test
