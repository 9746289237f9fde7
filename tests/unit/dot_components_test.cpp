// "." and ".." in a path read from the text alone, and the paths that name a root or the
// current folder: the reading of the path that `delete` is given, checked in both styles.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "path_terms.h"

namespace quayline {
namespace {

// Builds a PathString by converting each character of the text in turn, so one ASCII literal
// serves whatever character type PathString has; every case below is plain ASCII for this reason.
PathString text(std::string_view ascii) {
  return PathString(ascii.begin(), ascii.end());
}

// Runs resolve_dot_components and narrows the result back character by character, so EXPECT_EQ
// compares against a plain literal and prints a readable mismatch.
std::string resolved(std::string_view path, PathStyle style) {
  const PathString out = resolve_dot_components(text(path), style);
  return std::string(out.begin(), out.end());
}

// The same text is read differently in the two styles, so each failure message names the style as
// well as the path.
const char* style_name(PathStyle style) {
  return style == PathStyle::Windows ? " (Windows)" : " (POSIX)";
}

// Each case pairs a path and its style with the exact expected text. For example,
// "/app/./dir/.//x/../" loses both "." components, "x" goes with the ".." after it, and the
// trailing separator stays, giving "/app/dir/".
TEST(DotComponents, AreResolvedInTheText) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* resolved;
  };
  // Only paths with a "." or ".." component change; "a//b/" keeps its doubled separator. In
  // Windows style the root is kept as written and the remaining components are joined with
  // backslashes, so "C:/app/./dir/" becomes "C:/app\\dir\\". A "\\?\" path is left untouched.
  const Case cases[] = {
      // "." goes; ".." goes with the component before it.
      {PathStyle::Posix, "link/.", "link"},
      {PathStyle::Posix, "link/./", "link/"},
      {PathStyle::Posix, "link/sub/..", "link"},
      {PathStyle::Posix, "/app/dir/sub/..", "/app/dir"},
      {PathStyle::Posix, "/app/./dir/.//x/../", "/app/dir/"},
      {PathStyle::Posix, "dir/.", "dir"},
      {PathStyle::Posix, "a/b/../../c", "c"},
      // Never above a root.
      {PathStyle::Posix, "/tmp/..", "/"},
      {PathStyle::Posix, "/..", "/"},
      {PathStyle::Posix, "/../../tmp", "/tmp"},
      {PathStyle::Posix, "/.", "/"},
      // A relative path keeps the ".." it starts with; one that resolves to nothing is ".".
      {PathStyle::Posix, "..", ".."},
      {PathStyle::Posix, "../a/./b", "../a/b"},
      {PathStyle::Posix, "a/../../b", "../b"},
      {PathStyle::Posix, "a/..", "."},
      {PathStyle::Posix, "./", "."},
      // Without dot components the path stays exactly as given.
      {PathStyle::Posix, "a//b/", "a//b/"},
      {PathStyle::Posix, "//", "//"},
      {PathStyle::Posix, "", ""},
      {PathStyle::Posix, "...", "..."},
      {PathStyle::Posix, ".hidden/..x", ".hidden/..x"},
      {PathStyle::Posix, "a\\..", "a\\.."},
      {PathStyle::Windows, "link\\.", "link"},
      {PathStyle::Windows, "C:\\app\\dir\\sub\\..", "C:\\app\\dir"},
      {PathStyle::Windows, "C:/app/./dir/", "C:/app\\dir\\"},
      {PathStyle::Windows, "C:\\tmp\\..", "C:\\"},
      {PathStyle::Windows, "C:\\..\\..", "C:\\"},
      {PathStyle::Windows, "\\tmp\\..", "\\"},
      {PathStyle::Windows, "\\\\server\\share\\dir\\..", "\\\\server\\share\\"},
      {PathStyle::Windows, "\\\\server\\share\\..\\..\\dir", "\\\\server\\share\\dir"},
      {PathStyle::Windows, "\\\\.\\C:\\dir\\..", "\\\\.\\C:\\"},
      // Drive-relative: ".." climbs above drive C's current folder, which the text cannot.
      {PathStyle::Windows, "C:dir\\..", "C:"},
      {PathStyle::Windows, "C:.", "C:"},
      {PathStyle::Windows, "C:..\\dir", "C:..\\dir"},
      {PathStyle::Windows, "C:", "C:"},
      {PathStyle::Windows, "..\\dir\\..", ".."},
      // The system takes a "\\?\" path as it is.
      {PathStyle::Windows, "\\\\?\\C:\\dir\\..", "\\\\?\\C:\\dir\\.."},
      {PathStyle::Windows, "\\\\?\\C:\\dir\\.", "\\\\?\\C:\\dir\\."},
  };
  // The loop does not stop at the first mismatch, so one run reports every failing case.
  for (const Case& c : cases)
    EXPECT_EQ(resolved(c.path, c.style), c.resolved) << c.path << style_name(c.style);
}

// Sorts each path into exactly one of three groups and checks the group against the table.
TEST(DotComponents, RootsAndTheCurrentFolderAreTold) {
  // Other covers the empty text and any folder that is neither a root nor the current folder or
  // one above it, such as "../dir".
  enum class Names { Root, CurrentOrAbove, Other };
  struct Case {
    PathStyle style;
    const char* path;
    Names names;
  };
  // "/tmp/sub/.." is Other because it resolves to "/tmp", and "dir/." is Other because it resolves
  // to "dir". In POSIX style "C:\\" and "\\\\server\\share" are plain names. In Windows style,
  // "C:" and "C:." name drive C's current folder and count as Other, while "C:.." counts as
  // CurrentOrAbove.
  const Case cases[] = {
      {PathStyle::Posix, "/", Names::Root},
      {PathStyle::Posix, "//", Names::Root},
      {PathStyle::Posix, "///", Names::Root},
      {PathStyle::Posix, "/.", Names::Root},
      {PathStyle::Posix, "/tmp/..", Names::Root},
      {PathStyle::Posix, "/tmp/../", Names::Root},
      {PathStyle::Posix, "/tmp/sub/../..", Names::Root},
      {PathStyle::Posix, "/nowhere/../.", Names::Root},
      {PathStyle::Posix, ".", Names::CurrentOrAbove},
      {PathStyle::Posix, "./", Names::CurrentOrAbove},
      {PathStyle::Posix, "..", Names::CurrentOrAbove},
      {PathStyle::Posix, "../..", Names::CurrentOrAbove},
      {PathStyle::Posix, "dir/..", Names::CurrentOrAbove},
      {PathStyle::Posix, "dir/../..", Names::CurrentOrAbove},
      {PathStyle::Posix, "", Names::Other},
      {PathStyle::Posix, "/tmp", Names::Other},
      {PathStyle::Posix, "/tmp/sub/..", Names::Other},
      {PathStyle::Posix, "../dir", Names::Other},
      {PathStyle::Posix, "dir/.", Names::Other},
      {PathStyle::Posix, "...", Names::Other},
      {PathStyle::Posix, "C:\\", Names::Other},
      {PathStyle::Posix, "\\\\server\\share", Names::Other},
      {PathStyle::Windows, "C:\\", Names::Root},
      {PathStyle::Windows, "c:/", Names::Root},
      {PathStyle::Windows, "C:\\\\", Names::Root},
      {PathStyle::Windows, "C:\\Windows\\..", Names::Root},
      {PathStyle::Windows, "C:\\.", Names::Root},
      {PathStyle::Windows, "\\", Names::Root},
      {PathStyle::Windows, "/", Names::Root},
      {PathStyle::Windows, "\\dir\\..", Names::Root},
      {PathStyle::Windows, "\\\\server\\share", Names::Root},
      {PathStyle::Windows, "\\\\server\\share\\", Names::Root},
      {PathStyle::Windows, "//server/share/dir/..", Names::Root},
      {PathStyle::Windows, "\\\\?\\C:\\", Names::Root},
      {PathStyle::Windows, "\\\\?\\C:", Names::Root},
      {PathStyle::Windows, "\\\\?\\C:\\dir\\..", Names::Root},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share", Names::Root},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\", Names::Root},
      {PathStyle::Windows, "\\\\.\\C:\\", Names::Root},
      {PathStyle::Windows, ".", Names::CurrentOrAbove},
      {PathStyle::Windows, "..\\..", Names::CurrentOrAbove},
      {PathStyle::Windows, "dir\\..", Names::CurrentOrAbove},
      {PathStyle::Windows, "dir/../..", Names::CurrentOrAbove},
      {PathStyle::Windows, "C:..", Names::CurrentOrAbove},
      {PathStyle::Windows, "C:dir\\..\\..", Names::CurrentOrAbove},
      // Drive C's current folder is a folder like any other.
      {PathStyle::Windows, "C:", Names::Other},
      {PathStyle::Windows, "C:.", Names::Other},
      {PathStyle::Windows, "C:dir", Names::Other},
      {PathStyle::Windows, "C:\\dir", Names::Other},
      {PathStyle::Windows, "\\\\server\\share\\dir", Names::Other},
      {PathStyle::Windows, "\\\\?\\C:\\dir", Names::Other},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\dir", Names::Other},
      {PathStyle::Windows, "..\\dir", Names::Other},
      {PathStyle::Windows, "", Names::Other},
  };
  for (const Case& c : cases) {
    const PathString t = text(c.path);
    // names_root is asked first, so a path that is a root never reaches the second test. The check
    // two lines down proves that the two answers never overlap, so this order cannot hide a case
    // that both would claim.
    const Names names = names_root(t, c.style)                      ? Names::Root
                        : names_current_folder_or_above(t, c.style) ? Names::CurrentOrAbove
                                                                    : Names::Other;
    EXPECT_EQ(names, c.names) << c.path << style_name(c.style);
    // Only one of the two holds.
    EXPECT_FALSE(names_root(t, c.style) && names_current_folder_or_above(t, c.style)) << c.path;
  }
}

}  // namespace
}  // namespace quayline
