/*
 * Checks the log module's pure text functions and its shared append-file handle. `at` builds the
 * platform::DateTime that log_file_name, format_log_line and format_fallback_line turn into text.
 * parse_colour_style and parse_level_filter turn setting text into values; `passing` runs a parsed
 * filter through level_filter_allows for one info record and one error record of kLogTarget, and
 * max_level reports the most verbose level a filter can let through. The AppendFile tests work in
 * a real temporary folder, so they check sharing and error kinds against the file system itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "log_internal.h"
#include "platform/log_file.h"
#include "support/harness.h"

namespace quayline {
namespace {

// Arguments fill the fields in declaration order, and the defaults give midnight, so at(2025, 1,
// 1) is stamped "00:00:00.000".
platform::DateTime at(std::int32_t year, unsigned month, unsigned day, unsigned hour = 0,
                      unsigned minute = 0, unsigned second = 0, unsigned millisecond = 0) {
  return {year, month, day, hour, minute, second, millisecond};
}

// Month and day are written unpadded, so 3 and 7 give "2025-3-7", while the stamp inside each line
// is zero-padded.
TEST(LogFileName, NoLeadingZeros) {
  EXPECT_EQ(log_file_name(at(2025, 3, 7)), "quayline-2025-3-7.log");
  EXPECT_EQ(log_file_name(at(2025, 3, 9)), "quayline-2025-3-9.log");
  EXPECT_EQ(log_file_name(at(2025, 11, 10)), "quayline-2025-11-10.log");
  EXPECT_EQ(log_file_name(at(2025, 12, 25)), "quayline-2025-12-25.log");
}

TEST(LogLine, Format) {
  std::string buffer;
  // Every stamp field is padded: month 3 gives "03", minute 5 gives "05", millisecond 42 gives
  // "042".
  format_log_line(buffer, at(2025, 3, 7, 9, 5, 3, 42), LogLevel::Info,
                  "File verification successful");
  EXPECT_EQ(buffer, "[2025-03-07 09:05:03.042] [quayline] INFO - File verification successful\n");

  buffer.clear();
  // A newline inside the message is kept as it is, neither escaped nor split, and one more newline
  // ends the record.
  format_log_line(buffer, at(2025, 12, 31, 14, 7, 9, 999), LogLevel::Error, "two\nlines");
  EXPECT_EQ(buffer, "[2025-12-31 14:07:09.999] [quayline] ERROR - two\nlines\n");

  // Appends to what the buffer holds.
  format_log_line(buffer, at(2025, 1, 1), LogLevel::Info, "");
  // Adding 6, the length of "lines\n", skips past the earlier record, so only the newly appended
  // one is compared; an empty message still yields "INFO - " and the newline.
  EXPECT_EQ(buffer.substr(buffer.find("lines\n") + 6),
            "[2025-01-01 00:00:00.000] [quayline] INFO - \n");
}

TEST(LogLine, FallbackFormat) {
  std::string buffer;
  // The fallback stamp ends in Z and drops milliseconds: 999 ms does not round second 03 up to 04.
  format_fallback_line(buffer, at(2025, 3, 7, 9, 5, 3, 999), LogLevel::Error, "quayline", "Failed",
                       false);
  EXPECT_EQ(buffer, "[2025-03-07T09:05:03Z ERROR quayline] Failed\n");

  buffer.clear();
  format_fallback_line(buffer, at(2025, 3, 7, 9, 5, 3), LogLevel::Info, "quayline", "Go", false);
  // INFO is padded with a space to the five characters of ERROR, so the target starts in the same
  // column.
  EXPECT_EQ(buffer, "[2025-03-07T09:05:03Z INFO  quayline] Go\n");

  buffer.clear();
  format_fallback_line(buffer, at(2025, 3, 7, 9, 5, 3), LogLevel::Error, "quayline", "Failed",
                       true);
  // With colour on, only the level word sits between the red and reset escapes; the rest of the
  // line is unchanged.
  EXPECT_EQ(buffer, "[2025-03-07T09:05:03Z \x1b[31mERROR\x1b[0m quayline] Failed\n");
}

TEST(LogStyle, Values) {
  EXPECT_EQ(parse_colour_style("always"), ColourStyle::Always);
  EXPECT_EQ(parse_colour_style("never"), ColourStyle::Never);
  EXPECT_EQ(parse_colour_style("auto"), ColourStyle::Auto);
  // Matching is case sensitive: "Always" is unknown and falls back to Auto, as an absent value
  // does.
  EXPECT_EQ(parse_colour_style("Always"), ColourStyle::Auto);
  EXPECT_EQ(parse_colour_style(std::nullopt), ColourStyle::Auto);
}

// Which of an info and an error record of the tool pass the filter parsed from `filter_text`.
std::string passing(const std::string& filter_text, const std::string& message = "message") {
  // Warnings are discarded here; only the filter decides.
  const ParsedLevelFilter parsed = parse_level_filter(filter_text);
  std::string out;
  if (level_filter_allows(parsed.filter, LogLevel::Info, kLogTarget, message))
    out += "info ";
  if (level_filter_allows(parsed.filter, LogLevel::Error, kLogTarget, message))
    out += "error";
  return out;
}

// The most specific matching name decides over a bare level, a later duplicate wins, and a
// directive that fails to parse is skipped; with no usable directive only errors pass.
TEST(LevelFilter, Decisions) {
  struct Case {
    const char* filter_text;
    const char* passing;
  };
  const Case cases[] = {
      {"info", "info error"},
      {"INFO", "info error"},
      {"error", "error"},
      {"off", ""},
      {"trace", "info error"},
      {"", "error"},  // no directive at all
      {" , ,", "error"},
      {"warn,quayline=info", "info error"},
      {"quayline=info,warn", "info error"},  // the longer name decides, whatever the order
      {"info,quayline=error", "error"},
      {"quayline", "info error"},  // a name alone allows everything
      {"quayline=", "info error"},
      {"quay=info,quayline=off", ""},
      {"quay=off,quayline=info", "info error"},
      {"quayline::sub=info", ""},  // not a prefix of the target, and no other directive
      {"other=trace", ""},         // no directive matches: dropped
      {"quayline=info,quayline=error", "error"},  // later wins
      {"quayline=error,quayline=info", "info error"},
      {"error,info", "info error"},
      {" quayline = info , ", "info error"},
      {"quayline=bogus", "error"},  // skipped, nothing left
      {"info,quayline=bogus", "info error"},
      {"a=b=c,info", "info error"},
      {"info/", "info error"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(passing(c.filter_text), c.passing) << "'" << c.filter_text << "'";
}

// The text after '/' is a regex searched anywhere in the message ("locked" matches mid-text,
// "^Copy" only at the start) and is applied on top of the level, so "error/locked" lets only the
// error record through.
TEST(LevelFilter, MessagePattern) {
  EXPECT_EQ(passing("info/locked", "File \"a\" is locked, retrying... (3 left)"), "info error");
  EXPECT_EQ(passing("info/locked", "Copying file"), "");
  EXPECT_EQ(passing("info/^Copy", "Copying file"), "info error");
  EXPECT_EQ(passing("error/locked", "is locked"), "error");
  // A pattern that does not compile is dropped; the levels still apply.
  const ParsedLevelFilter bad = parse_level_filter("info/([");
  EXPECT_FALSE(bad.filter.pattern.has_value());
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_EQ(bad.warnings[0].rfind("warning: invalid regex filter - ", 0), 0u) << bad.warnings[0];
  EXPECT_EQ(bad.warnings[0].back(), '\n');
  EXPECT_EQ(passing("info/([", "anything"), "info error");
}

TEST(LevelFilter, Warnings) {
  EXPECT_EQ(parse_level_filter("quayline=bogus,info").warnings,
            std::vector<std::string>{"warning: invalid logging spec 'bogus', ignoring it\n"});
  EXPECT_EQ(parse_level_filter("a=b=c").warnings,
            std::vector<std::string>{"warning: invalid logging spec 'a=b=c', ignoring it\n"});
  // A second '/' rejects the whole directive, so nothing is left and the default lets only errors
  // through, even for a message matching "a".
  const ParsedLevelFilter slashes = parse_level_filter("info/a/b");
  EXPECT_EQ(slashes.warnings,
            std::vector<std::string>{
                "warning: invalid logging spec 'info/a/b', ignoring it (too many '/'s)\n"});
  EXPECT_EQ(passing("info/a/b", "a"), "error");
  EXPECT_TRUE(parse_level_filter("warn,quayline=info/x").warnings.empty());
}

// The maximum is over every directive, even one for another target, so "warn,other=debug" gives
// Debug; a bare name gives Trace.
TEST(LevelFilter, MostVerboseLevel) {
  EXPECT_EQ(max_level(parse_level_filter("info").filter), LogLevel::Info);
  EXPECT_EQ(max_level(parse_level_filter("").filter), LogLevel::Error);
  EXPECT_EQ(max_level(parse_level_filter("off").filter), LogLevel::Off);
  EXPECT_EQ(max_level(parse_level_filter("warn,other=debug").filter), LogLevel::Debug);
  EXPECT_EQ(max_level(parse_level_filter("quayline").filter), LogLevel::Trace);
}

// The log file is shared: a second run appends to it at the same time, others read and delete
// it while it is open.
TEST(LogFileHandle, AppendsBesideOtherWriters) {
  test::TempDir dir;
  const Path file = dir / "shared.log";
  test::write_file(file, "kept\n");
  auto first = platform::AppendFile::open(file);
  ASSERT_TRUE(first.ok()) << first.error().message;
  // The second open must succeed while the first handle is still open, and writes land in call
  // order after the existing "kept\n".
  auto second = platform::AppendFile::open(file);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_TRUE(first->write_all("one\n").ok());
  EXPECT_TRUE(second->write_all("two\n").ok());
  EXPECT_TRUE(first->write_all("three\n").ok());
  EXPECT_EQ(test::read_file(file), "kept\none\ntwo\nthree\n");
  std::error_code error;
  // Removal happens while both handles are still open and must not fail.
  std::filesystem::remove(file, error);
  EXPECT_FALSE(error) << error.message();
}

TEST(LogFileHandle, MissingFolderIsAnError) {
  test::TempDir dir;
  // Opening creates no missing parent folder and reports NotFound.
  const auto file = platform::AppendFile::open(dir / "missing" / "x.log");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace quayline
