/*
 * Tests the platform process helpers: Windows command-line quoting through
 * append_command_line_argument, image_name reducing a path to its last normal component as UTF-8,
 * and two refusals of start_detached. The image-name table holds expectations for both path
 * styles, and kWindowsPaths picks the one for the host; a missing expectation skips that input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/process.h"
#include "support/harness.h"

namespace quayline {
namespace {

// Windows paths know drives, shares and two separators; the other platforms only "/".
constexpr bool kWindowsPaths = Path::preferred_separator != '/';

// Starting from an empty line makes the result exactly what the function appended.
std::string quoted(std::string_view argument) {
  std::string line;
  platform::append_command_line_argument<char>(line, argument);
  return line;
}

struct QuoteCase {
  std::string_view argument;
  std::string_view expected;
};

// Quotes are added only for empty text or text with a space or tab; backslashes are doubled only
// before an escaped quote or the closing quote. For example, one\"quote becomes one\\\"quote: the
// backslash is doubled, then the quote is escaped.
TEST(CommandLineQuoting, FollowsTheWindowsSplittingRules) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"/F", "/F"},
      {"My App.exe", R"("My App.exe")"},
      {"tab\there", "\"tab\there\""},
      {" ", R"(" ")"},
      // Backslashes count only before a double quote or the closing quote.
      {R"(C:\app\x.exe)", R"(C:\app\x.exe)"},
      {R"(trailing\)", R"(trailing\)"},
      {R"(a "b" c)", R"("a \"b\" c")"},
      {R"(say"hi")", R"(say\"hi\")"},
      {R"(one\"quote)", R"(one\\\"quote)"},
      {R"(two\\"quote)", R"(two\\\\\"quote)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(ends in \)", R"("ends in \\")"},
      {R"(ends in \\)", R"("ends in \\\\")"},
      {R"(in\ the middle)", R"("in\ the middle")"},
      {R"(")", R"(\")"},
  };
  for (const QuoteCase& c : cases)
    EXPECT_EQ(quoted(c.argument), c.expected) << "argument: " << c.argument;
}

// Only the argument is appended; the separating space is the caller's, and earlier text is left as
// is.
TEST(CommandLineQuoting, AppendsToWhatIsThere) {
  std::wstring line = L"\"taskkill\"";
  for (const std::wstring_view argument : {L"/F", L"/IM", L"My App.exe"}) {
    line += L' ';
    platform::append_command_line_argument<wchar_t>(line, argument);
  }
  EXPECT_EQ(line, L"\"taskkill\" /F /IM \"My App.exe\"");
}

struct ImageNameCase {
  const char* path;  // as the command line gives it (UTF-8; WTF-8 on Windows)
  // What each platform gives; none where the input means nothing there.
  std::optional<std::string> windows;
  std::optional<std::string> posix;
};

TEST(ImageName, IsTheLastNormalComponent) {
  const ImageNameCase cases[] = {
      {"app/quayline-app.exe", "quayline-app.exe", "quayline-app.exe"},
      {"app/My App.exe", "My App.exe", "My App.exe"},
      {"name.exe", "name.exe", "name.exe"},
      {"./name.exe", "name.exe", "name.exe"},
      {"app/sub/", "sub", "sub"},
      {"app/sub//", "sub", "sub"},
      {"app/sub/.", "sub", "sub"},
      {"app/sub/./", "sub", "sub"},
      {"app/./sub", "sub", "sub"},
      {"app/..", "", ""},
      {"app/../", "", ""},
      {"..", "", ""},
      {".", "", ""},
      {"./", "", ""},
      {"", "", ""},
      {"/", "", ""},
      {"//", "", ""},
      {"/app/x", "x", "x"},
      {R"(C:\app\name.exe)", "name.exe", R"(C:\app\name.exe)"},
      {R"(C:\app\)", "app", R"(C:\app\)"},
      {R"(C:\app\.)", "app", R"(C:\app\.)"},
      {R"(C:\app\..)", "", R"(C:\app\..)"},
      {"C:", "", "C:"},
      {R"(C:\)", "", R"(C:\)"},
      {"C:/", "", "C:"},
      {"C:name.exe", "name.exe", "C:name.exe"},
      {R"(\\server\share)", "", R"(\\server\share)"},
      {R"(\\server\share\)", "", R"(\\server\share\)"},
      {R"(\\server\share\app\name.exe)", "name.exe", R"(\\server\share\app\name.exe)"},
      {"//server/share", "", "share"},
      {R"(\\?\C:\app\name.exe)", "name.exe", R"(\\?\C:\app\name.exe)"},
      {R"(\\?\C:\)", "", R"(\\?\C:\)"},
      // In a verbatim path "." is a name of its own and "/" no separator.
      {R"(\\?\C:\app\.)", "", R"(\\?\C:\app\.)"},
      {R"(\\?\C:\a/b)", "a/b", "b"},
      {R"(\\?\UNC\server\share)", "", R"(\\?\UNC\server\share)"},
      {R"(\\?\UNC\server\share\x.exe)", "x.exe", R"(\\?\UNC\server\share\x.exe)"},
      {R"(\\.\NUL)", "", R"(\\.\NUL)"},
      // An unpaired surrogate (WTF-8) on Windows, three bytes that are no UTF-8 elsewhere.
      {"app/a\xED\xA0\x80.exe", "a\xEF\xBF\xBD.exe", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.exe"},
      {"app/a\xFF.exe", std::nullopt, "a\xEF\xBF\xBD.exe"},
      {"app/\xC3\xA9t\xC3\xA9.exe", "\xC3\xA9t\xC3\xA9.exe", "\xC3\xA9t\xC3\xA9.exe"},
  };
  for (const ImageNameCase& c : cases) {
    const std::optional<std::string>& expected = kWindowsPaths ? c.windows : c.posix;
    if (!expected)
      continue;
    // On both platforms text that isn't valid Unicode comes back with U+FFFD in its place: one per
    // unpaired surrogate on Windows, one per invalid byte elsewhere.
    EXPECT_EQ(platform::image_name(platform::path_from_arg(c.path)), *expected)
        << "path: " << c.path;
  }
}

TEST(StartDetached, BareNameMissingEverywhereIsNotFound) {
  // A random suffix keeps the bare name from matching an existing program, so the search must fail
  // with this exact message.
  std::random_device random;
  const Status started =
      platform::start_detached(Path("quayline-no-such-program-" + std::to_string(random())));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "program not found");
}

TEST(StartDetached, PathEndingInSeparatorHasNoFileName) {
  test::TempDir dir;
  Path folder = dir.path();
  // Appending the preferred separator to an existing folder gives a path with no final name, which
  // start_detached refuses before starting anything.
  folder += Path::preferred_separator;
  const Status started = platform::start_detached(folder);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "program path has no file name");
}

}  // namespace
}  // namespace quayline
