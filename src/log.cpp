/*
 * Installs and feeds the process-wide logger. setup_logging, run once, opens a dated file in the
 * log folder, parses the QUAYLINE_LOG filter into level directives and an optional regular
 * expression, and keeps them in a Logger that is never freed. When the file cannot be opened,
 * records go to standard error, optionally coloured. log_info and log_error pass through
 * log_record, which checks a test sink, then the cached maximum level, then the filter. It formats
 * outside the lock and writes under the logger's mutex; records sent before setup are dropped.
 */
#include "log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "log_internal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/log_file.h"
#include "platform/path.h"

namespace quayline {

namespace {

constexpr const char* kLevelFilterVariable = "QUAYLINE_LOG";
constexpr const char* kStyleVariable = "QUAYLINE_LOG_STYLE";

const char* level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "\x1b[31m";
    case LogLevel::Warn:
      return "\x1b[33m";
    case LogLevel::Info:
      return "\x1b[32m";
    case LogLevel::Debug:
      return "\x1b[34m";
    case LogLevel::Trace:
      return "\x1b[36m";
    case LogLevel::Off:
      break;
  }
  return "";
}

// Only A to Z are folded, so "INFO" and "Info" match "info" while other bytes must be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::optional<LogLevel> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"off", LogLevel::Off},   {"error", LogLevel::Error}, {"warn", LogLevel::Warn},
      {"info", LogLevel::Info}, {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace},
  };
  for (const auto& [name, level] : kNames) {
    if (equals_ignoring_ascii_case(text, name))
      return level;
  }
  return std::nullopt;
}

// Text of nothing but blanks gives an empty view, which the filter parser skips as an empty item.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string invalid_spec_warning(std::string_view part) {
  return "warning: invalid logging spec '" + std::string(part) + "', ignoring it\n";
}

// An empty name means no name, so "=debug" yields a directive for every target, the same as a bare
// "debug".
std::optional<std::string> directive_name(std::string_view name) {
  if (name.empty())
    return std::nullopt;
  return std::string(name);
}

// The installed logger. It is never torn down: the system closes the file when the process
// ends.
struct Logger {
  // Taken only around the write, so lines from several threads do not interleave while formatting
  // runs unlocked.
  std::mutex mutex;
  LevelFilter filter;
  // The highest level any directive allows, cached at setup so log_record and log_enabled can
  // reject a record before the directives are walked.
  LogLevel max_level = LogLevel::Error;
  // The log file; none when it could not be opened and records go to standard error.
  std::optional<platform::AppendFile> file;
  bool colour = false;
};

// Set once by setup_logging and never reset; while it is null, every record not taken by the test
// sink is dropped.
Logger* g_logger = nullptr;

Path choose_log_dir() {
  // A LOG_DIR from the environment is used as it is and not created. Otherwise the logs folder
  // beside the executable, or under the working folder when the executable's path is unknown, is
  // made here.
  if (auto dir = platform::env_var_path("LOG_DIR"))
    return *dir;
  Path dir = Path(".") / "logs";
  if (auto exe = platform::current_exe_path(); exe && exe->has_parent_path())
    dir = exe->parent_path() / "logs";
  // A folder that cannot be made shows up as a failed open just below.
  (void)platform::create_dir_all(dir);
  return dir;
}

std::function<void(LogLevel, std::string_view)>& test_sink() {
  static std::function<void(LogLevel, std::string_view)> sink;
  return sink;
}

void log_record(LogLevel level, std::string_view message) {
  // A test sink takes every record before setup, level and filter are looked at.
  if (const auto& sink = test_sink()) {
    sink(level, message);
    return;
  }
  Logger* logger = g_logger;
  if (logger == nullptr || level > logger->max_level)
    return;
  // One buffer per thread is reused across records so its capacity is kept; it is emptied
  // afterwards, also when formatting throws.
  thread_local std::string buffer;
  try {
    if (!level_filter_allows(logger->filter, level, kLogTarget, message))
      return;
    buffer.clear();
    if (logger->file) {
      format_log_line(buffer, platform::local_now(), level, message);
      const std::lock_guard<std::mutex> lock(logger->mutex);
      // A line that cannot be written is lost; the run goes on.
      (void)logger->file->write_all(buffer);
    } else {
      format_fallback_line(buffer, platform::utc_now(), level, kLogTarget, message, logger->colour);
      const std::lock_guard<std::mutex> lock(logger->mutex);
      platform::write_std(platform::StdStream::Err, buffer);
    }
  } catch (...) {
    // Out of memory while formatting, or a regular expression too complex to run: the record
    // is dropped whole.
  }
  buffer.clear();
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off:
      return "OFF";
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
  }
  return "";
}

// Splits at a single '/' into comma-separated directives and a regular expression. For
// "info,copy=debug/moved" the result is an unnamed Info directive, a "copy" directive at Debug and
// the pattern "moved". A second '/' turns the whole text into an error-only filter. Bad items are
// skipped with a warning, and text that leaves no directive, such as "", also gets the error-only
// default.
ParsedLevelFilter parse_level_filter(std::string_view filter_text) {
  ParsedLevelFilter out;
  std::string_view items = filter_text;
  std::optional<std::string_view> pattern;
  if (const auto slash = filter_text.find('/'); slash != std::string_view::npos) {
    if (filter_text.find('/', slash + 1) != std::string_view::npos) {
      out.warnings.push_back("warning: invalid logging spec '" + std::string(filter_text) +
                             "', ignoring it (too many '/'s)\n");
      out.filter.directives.push_back({std::nullopt, LogLevel::Error});
      return out;
    }
    items = filter_text.substr(0, slash);
    pattern = filter_text.substr(slash + 1);
  }

  while (!items.empty()) {
    const auto comma = items.find(',');
    const std::string_view item = trim(items.substr(0, comma));
    items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
    if (item.empty())
      continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        out.filter.directives.push_back({std::nullopt, *level});
      } else {
        // A bare word that is not a level names a target and gets Trace, so "copy" means
        // copy=trace.
        out.filter.directives.push_back({directive_name(item), LogLevel::Trace});
      }
      continue;
    }
    if (item.find('=', eq + 1) != std::string_view::npos) {
      out.warnings.push_back(invalid_spec_warning(item));
      continue;
    }
    const std::string_view name = trim(item.substr(0, eq));
    const std::string_view level_text = trim(item.substr(eq + 1));
    if (level_text.empty()) {
      out.filter.directives.push_back({directive_name(name), LogLevel::Trace});
    } else if (auto level = parse_level(level_text)) {
      out.filter.directives.push_back({directive_name(name), *level});
    } else {
      out.warnings.push_back(invalid_spec_warning(level_text));
    }
  }

  if (pattern) {
    try {
      out.filter.pattern.emplace(std::string(*pattern));
    } catch (const std::regex_error& error) {
      out.warnings.push_back("warning: invalid regex filter - " + std::string(error.what()) + "\n");
    }
  }

  if (out.filter.directives.empty())
    out.filter.directives.push_back({std::nullopt, LogLevel::Error});
  return out;
}

// Starts from Off, so an empty directive list would let nothing through; parse_level_filter's
// results always hold at least one directive.
LogLevel max_level(const LevelFilter& filter) {
  LogLevel most = LogLevel::Off;
  for (const LogDirective& directive : filter.directives) {
    if (directive.level > most)
      most = directive.level;
  }
  return most;
}

// The longest directive name that is a prefix of `target` wins; an unnamed directive counts as
// length 0 and later directives win ties. With {Error} and {"quay", Info}, target "quayline" picks
// "quay" and lets Info through, while target "other" falls back to Error. The pattern is then
// searched anywhere in the message, not matched whole.
bool level_filter_allows(const LevelFilter& filter, LogLevel level, std::string_view target,
                         std::string_view message) {
  const LogDirective* chosen = nullptr;
  for (const LogDirective& directive : filter.directives) {
    if (directive.name && target.substr(0, directive.name->size()) != *directive.name)
      continue;
    const std::size_t length = directive.name ? directive.name->size() : 0;
    const std::size_t chosen_length = chosen && chosen->name ? chosen->name->size() : 0;
    if (chosen == nullptr || length >= chosen_length)
      chosen = &directive;
  }
  if (chosen == nullptr || level > chosen->level)
    return false;
  if (filter.pattern && !std::regex_search(message.begin(), message.end(), *filter.pattern)) {
    return false;
  }
  return true;
}

// Month and day are not zero-padded, unlike the stamps inside the file, so a month below ten gives
// a single digit.
std::string log_file_name(const platform::DateTime& local_date) {
  return "quayline-" + std::to_string(local_date.year) + "-" + std::to_string(local_date.month) +
         "-" + std::to_string(local_date.day) + ".log";
}

void format_log_line(std::string& buffer, const platform::DateTime& t, LogLevel level,
                     std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02u %02u:%02u:%02u.%03u] [quayline] ",
                static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  buffer += stamp;
  buffer += log_level_name(level);
  buffer += " - ";
  buffer += message;
  buffer += '\n';
}

void format_fallback_line(std::string& buffer, const platform::DateTime& t, LogLevel level,
                          std::string_view target, std::string_view message, bool colour) {
  char stamp[64];
  // The fallback stamp is UTC with a trailing Z and no milliseconds, unlike the file's local-time
  // stamp.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02uT%02u:%02u:%02uZ ", static_cast<int>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  buffer += stamp;
  const std::string_view name = log_level_name(level);
  if (colour) {
    buffer += level_colour(level);
    buffer += name;
    buffer += "\x1b[0m";
  } else {
    buffer += name;
  }
  // Levels line up: "INFO " as wide as "ERROR".
  buffer.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
  buffer += ' ';
  buffer += target;
  buffer += "] ";
  buffer += message;
  buffer += '\n';
}

ColourStyle parse_colour_style(const std::optional<std::string>& style) {
  // Matching is exact and case-sensitive: "Always", an unknown value or an unset variable all give
  // Auto.
  if (style == "always")
    return ColourStyle::Always;
  if (style == "never")
    return ColourStyle::Never;
  return ColourStyle::Auto;
}

void setup_logging() {
  // A second call leaves the first logger in place, so the file and filter stay those chosen by
  // the first call.
  if (g_logger != nullptr)
    return;
  try {
    auto logger = std::make_unique<Logger>();
    const Path dir = choose_log_dir();
    // The date is read once, so a run that passes midnight keeps writing to the file named at
    // setup.
    const Path file_path = dir / platform::path_from_arg(log_file_name(platform::local_now()));
    auto file = platform::AppendFile::open(file_path);
    const std::optional<std::string> filter_text = platform::env_var(kLevelFilterVariable);
    // Read for the file logger too, where it changes nothing: the file is never coloured.
    const std::optional<std::string> style = platform::env_var(kStyleVariable);

    ParsedLevelFilter parsed;
    if (file) {
      logger->file.emplace(std::move(file).value());
      parsed = parse_level_filter(filter_text.value_or("info"));
    } else {
      // The fallback has no default: only errors pass unless the variable says otherwise.
      parsed = parse_level_filter(filter_text.value_or(""));
      switch (parse_colour_style(style)) {
        case ColourStyle::Always:
          logger->colour = true;
          break;
        case ColourStyle::Never:
          logger->colour = false;
          break;
        case ColourStyle::Auto:
          logger->colour = platform::is_terminal(platform::StdStream::Err) &&
                           platform::enable_colour(platform::StdStream::Err);
          break;
      }
    }
    // Filter warnings go straight to standard error in both modes, because the logger is not
    // installed yet.
    for (const std::string& warning : parsed.warnings)
      platform::write_std(platform::StdStream::Err, warning);
    logger->filter = std::move(parsed.filter);
    logger->max_level = max_level(logger->filter);
    g_logger = logger.release();
  } catch (...) {
    // Out of memory before anything is installed: the run goes on without a log.
  }
}

// Compares only against the cached maximum: it can answer true for a record that the directives or
// the pattern then drop. It answers false before setup even when a test sink is set.
bool log_enabled(LogLevel level) {
  const Logger* logger = g_logger;
  return logger != nullptr && level <= logger->max_level;
}

void log_info(std::string_view message) {
  log_record(LogLevel::Info, message);
}

void log_error(std::string_view message) {
  log_record(LogLevel::Error, message);
}

void set_log_sink_for_testing(std::function<void(LogLevel, std::string_view)> sink) {
  test_sink() = std::move(sink);
}

}  // namespace quayline
