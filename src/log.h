// The process-wide log: a dated file in the log directory, one line per record.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quayline {

enum class LogLevel { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Chooses the log directory, opens the day's log file for appending and installs the logger.
// Never fails: when the file cannot be opened, errors go to standard error instead.
void setup_logging();

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" or "OFF".
const char* log_level_name(LogLevel level);

// Whether a record of this level would pass the installed filter (before its message is
// formatted).
bool log_enabled(LogLevel level);

void log_info(std::string_view message);
void log_error(std::string_view message);

// For tests: while a sink is set, every record goes to it, whatever the filter, instead of the
// logger. An empty function restores the logger.
void set_log_sink_for_testing(std::function<void(LogLevel, std::string_view)> sink);

}  // namespace quayline
