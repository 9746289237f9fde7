// Reading the tool's log lines and counting lock-retry sleeps inside a unit test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quayline::test {

// Collects the log records written while it lives, as "INFO - message" / "ERROR - message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// Replaces the sleep between lock retries by a record of it while it lives.
class RecordedRetrySleeps {
 public:
  RecordedRetrySleeps();
  ~RecordedRetrySleeps();
  RecordedRetrySleeps(const RecordedRetrySleeps&) = delete;
  RecordedRetrySleeps& operator=(const RecordedRetrySleeps&) = delete;
  const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }

 private:
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace quayline::test
