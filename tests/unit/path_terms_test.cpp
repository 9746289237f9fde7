/*
 * Tests the text-only path helpers of path_terms.h in both styles whatever the host is. `text`
 * widens ASCII into PathString and `ascii` narrows a view back, so each table is written as plain
 * strings; final_name_of turns the offset range that find_final_name returns into the name it
 * covers. Later tests cover extension and stem of a bare name, with_extension on a whole path, and
 * the Path overloads that take the native style.
 */
#include "path_terms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quayline {
namespace {

// Widening char by char is right only because every input here is ASCII.
PathString text(std::string_view ascii) {
  return PathString(ascii.begin(), ascii.end());
}

// An absent view stays nullopt, so tables can expect "no name".
std::optional<std::string> ascii(std::optional<PathStringView> value) {
  if (!value)
    return std::nullopt;
  return std::string(value->begin(), value->end());
}

std::optional<std::string> final_name_of(std::string_view path, PathStyle style) {
  const PathString t = text(path);
  const auto range = find_final_name(t, style);
  if (!range)
    return std::nullopt;
  // The range is a half-open offset pair into t, so the length is end - begin; the view refers to
  // t, which lives until the string is built.
  return ascii(PathStringView(t).substr(range->begin, range->end - range->begin));
}

struct FinalNameCase {
  const char* path;
  std::optional<std::string> name;
};

// Trailing separators and "." components are skipped, ".." and roots yield no name rather than a
// parent's name, and a backslash is an ordinary character in POSIX style.
TEST(PathTerms, FinalNameOfPosixPaths) {
  const FinalNameCase cases[] = {
      {"/app/resources/app.asar", "app.asar"},
      {"app.asar", "app.asar"},
      {"/app/resources/", "resources"},
      {"/app/resources//", "resources"},
      {"/app/resources/.", "resources"},
      {"/app/resources/./", "resources"},
      {"/app/./resources", "resources"},
      {"./app.asar", "app.asar"},
      {"a\\b", "a\\b"},
      {".bak", ".bak"},
      {"...", "..."},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"..", std::nullopt},
      {"/app/..", std::nullopt},
      {"/app/../.", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(final_name_of(c.path, PathStyle::Posix), c.name) << c.path;
}

// Both separators count outside verbatim forms; drive and share roots and devices yield no name,
// and "\\server" alone gives "server". After "\\?\" a "/" belongs to the name and a final "." does
// not fall back to the folder.
TEST(PathTerms, FinalNameOfWindowsPaths) {
  const FinalNameCase cases[] = {
      {"C:\\App\\resources\\app.asar", "app.asar"},
      {"C:\\App\\", "App"},
      {"C:\\App", "App"},
      {"C:/App/resources/app.asar", "app.asar"},
      {"C:\\App\\.", "App"},
      {"C:\\App\\.\\", "App"},
      {"C:app.asar", "app.asar"},
      {"c:", std::nullopt},
      {"C:\\", std::nullopt},
      {"C:.", std::nullopt},
      {"\\", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\", std::nullopt},
      {"//server/share/app.asar", "app.asar"},
      {"\\\\server\\share\\App\\app.asar", "app.asar"},
      {"\\\\server", "server"},
      {"\\\\?\\C:\\App\\app.asar", "app.asar"},
      {"\\\\?\\C:\\App/app.asar", "App/app.asar"},
      {"\\\\?\\C:\\App\\.", std::nullopt},
      {"\\\\?\\C:\\", std::nullopt},
      {"\\\\?\\UNC\\server\\share", std::nullopt},
      {"\\\\?\\UNC\\server\\share\\app.asar", "app.asar"},
      {"\\\\.\\COM1", std::nullopt},
      {"App\\..", std::nullopt},
      {".\\app.asar", "app.asar"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(final_name_of(c.path, PathStyle::Windows), c.name) << c.path;
}

// The extension follows the last dot unless that dot leads the name: ".bak" has none, while
// "..bak" gives "bak" with stem "."; "app." has an empty extension, which differs from none, and
// case is kept.
TEST(PathTerms, ExtensionAndStemOfNames) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
    std::string stem;
  };
  const Case cases[] = {
      {"app.asar", "asar", "app"},
      {"app.asar.bak", "bak", "app.asar"},
      {".asar.bak", "bak", ".asar"},
      {".bak", std::nullopt, ".bak"},
      {"..bak", "bak", "."},
      {"app.", "", "app"},
      {"app", std::nullopt, "app"},
      {"..", std::nullopt, ".."},
      {"app.asar.BAK", "BAK", "app.asar"},
  };
  for (const auto& c : cases) {
    const PathString name = text(c.name);
    EXPECT_EQ(ascii(name_extension(name)), c.extension) << c.name;
    EXPECT_EQ(ascii(name_stem(name)), c.stem) << c.name;
  }
}

// An empty extension drops the last one, a trailing separator or "." is not kept in the result,
// dots in folder names are untouched, and a path with no final name, such as "C:\\" or "..", comes
// back unchanged.
TEST(PathTerms, ReplacingTheExtensionChangesOnlyTheFinalName) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {PathStyle::Windows, "C:\\App\\app.asar", "asar.bak", "C:\\App\\app.asar.bak"},
      {PathStyle::Windows, ".\\app.asar", "asar.bak", ".\\app.asar.bak"},
      {PathStyle::Windows, "C:\\App\\x.asar.bak", "", "C:\\App\\x.asar"},
      {PathStyle::Windows, "C:\\App.d\\app", "bak", "C:\\App.d\\app.bak"},
      {PathStyle::Windows, "C:\\", "bak", "C:\\"},
      {PathStyle::Posix, "/app/app.asar", "asar.bak", "/app/app.asar.bak"},
      {PathStyle::Posix, "/app/app.asar/", "asar.bak", "/app/app.asar.bak"},
      {PathStyle::Posix, "/app/app.asar/.", "asar.bak", "/app/app.asar.bak"},
      {PathStyle::Posix, "/app/.asar.bak", "", "/app/.asar"},
      {PathStyle::Posix, "/app/.bak", "", "/app/.bak"},
      {PathStyle::Posix, "/app/.bak", "x", "/app/.bak.x"},
      {PathStyle::Posix, "/app/a.b.c", "", "/app/a.b"},
      {PathStyle::Posix, "..", "bak", ".."},
  };
  for (const auto& c : cases) {
    const PathString result = with_extension(text(c.path), text(c.extension), c.style);
    EXPECT_EQ(std::string(result.begin(), result.end()), c.expected) << c.path;
  }
}

TEST(PathTerms, NativePathFunctionsUseTheNativeStyle) {
  const Path path = Path(text("dir")) / text("app.asar");
  EXPECT_EQ(final_name(path), text("app.asar"));
  EXPECT_EQ(extension(path), text("asar"));
  EXPECT_EQ(stem(path), text("app"));
  EXPECT_EQ(with_extension(path, text("asar.bak")), Path(text("dir")) / text("app.asar.bak"));
  EXPECT_EQ(final_name(Path(text("."))), std::nullopt);
  // "/" separates in both styles, so the final name is "noext", which has no dot.
  EXPECT_EQ(extension(Path(text("dir/noext"))), std::nullopt);
}

}  // namespace
}  // namespace quayline
