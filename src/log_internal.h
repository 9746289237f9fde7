// The pieces of the log that do not touch the process: the level filter, the file name and the
// two line formats.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "platform/clock.h"

namespace quayline {

// The name of the target that every record of the tool carries.
inline constexpr std::string_view kLogTarget = "quayline";

struct LogDirective {
  // Targets that begin with this name; none matches every target.
  std::optional<std::string> name;
  // The most verbose level that passes.
  LogLevel level = LogLevel::Error;
};

struct LevelFilter {
  std::vector<LogDirective> directives;
  // A record passes only when its message holds a match.
  std::optional<std::regex> pattern;
};

struct ParsedLevelFilter {
  LevelFilter filter;
  // Complete lines for standard error, one per malformed part of the value.
  std::vector<std::string> warnings;
};

// Parses the value of the level-filter variable: "level", "name", "name=level", a comma list
// of these, optionally followed by "/" and a regular expression for the message.
ParsedLevelFilter parse_level_filter(std::string_view filter_text);

// The most verbose level that any directive lets through.
LogLevel max_level(const LevelFilter& filter);

// Whether a record passes: the directive with the longest name that is a prefix of the target
// decides (the later one among equals), then the message pattern.
bool level_filter_allows(const LevelFilter& filter, LogLevel level, std::string_view target,
                         std::string_view message);

// "quayline-{year}-{month}-{day}.log", without leading zeros.
std::string log_file_name(const platform::DateTime& local_date);

// Appends one line of the log file: "[2025-03-07 09:05:03.042] [quayline] INFO - message\n".
void format_log_line(std::string& buffer, const platform::DateTime& local_time, LogLevel level,
                     std::string_view message);

// Appends one line of the standard-error fallback:
// "[2025-03-07T09:05:03Z ERROR quayline] message\n", the level coloured when asked.
void format_fallback_line(std::string& buffer, const platform::DateTime& utc_time, LogLevel level,
                          std::string_view target, std::string_view message, bool colour);

enum class ColourStyle { Always, Never, Auto };

// The style variable's value: "always", "never", anything else (or unset) colours only on a
// terminal.
ColourStyle parse_colour_style(const std::optional<std::string>& style);

}  // namespace quayline
