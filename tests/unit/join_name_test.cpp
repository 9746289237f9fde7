// The one rule by which a listed name is joined to its folder's path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "path_terms.h"

namespace quayline {
namespace {

TEST(JoinName, ASeparatorOnlyWhereTheFolderNeedsOne) {
  struct Case {
    PathStyle style;
    std::string_view folder;
    std::string_view name;
    std::string_view joined;
  };
  const Case cases[] = {
      // A drive alone is that drive's current folder: the name goes right after it.
      {PathStyle::Windows, "C:", "n", "C:n"},
      {PathStyle::Windows, "z:", "n", "z:n"},
      {PathStyle::Windows, "C:d", "n", "C:d\\n"},
      // Roots and folders spelled with a final separator gain no second one.
      {PathStyle::Windows, "C:\\", "n", "C:\\n"},
      {PathStyle::Windows, "C:/", "n", "C:/n"},
      {PathStyle::Windows, "C:\\d\\", "n", "C:\\d\\n"},
      {PathStyle::Windows, "C:\\d", "n", "C:\\d\\n"},
      {PathStyle::Windows, "\\\\server\\share\\", "n", "\\\\server\\share\\n"},
      {PathStyle::Windows, "\\\\server\\share", "n", "\\\\server\\share\\n"},
      {PathStyle::Windows, "\\\\?\\C:\\", "n", "\\\\?\\C:\\n"},
      {PathStyle::Windows, "\\\\?\\C:\\d", "n", "\\\\?\\C:\\d\\n"},
      {PathStyle::Windows, "\\\\?\\UNC\\server\\share\\", "n", "\\\\?\\UNC\\server\\share\\n"},
      // In the verbatim forms "/" is part of a name, and a drive is no current folder.
      {PathStyle::Windows, "\\\\?\\C:\\d/", "n", "\\\\?\\C:\\d/\\n"},
      {PathStyle::Windows, "\\??\\C:\\d/", "n", "\\??\\C:\\d/\\n"},
      {PathStyle::Windows, "\\\\?\\C:", "n", "\\\\?\\C:\\n"},
      {PathStyle::Windows, "\\", "n", "\\n"},
      {PathStyle::Windows, "d", "n", "d\\n"},
      {PathStyle::Windows, "1:", "n", "1:\\n"},
      {PathStyle::Windows, "", "n", "n"},
      // The name is taken as it is.
      {PathStyle::Windows, "C:\\d", "a.", "C:\\d\\a."},
      {PathStyle::Windows, "C:\\d", "...", "C:\\d\\..."},
      {PathStyle::Windows, "C:", "b ", "C:b "},
      {PathStyle::Posix, "/", "n", "/n"},
      {PathStyle::Posix, "/d", "n", "/d/n"},
      {PathStyle::Posix, "/d/", "n", "/d/n"},
      {PathStyle::Posix, "d", "n", "d/n"},
      {PathStyle::Posix, "C:", "n", "C:/n"},
      {PathStyle::Posix, "d\\", "n", "d\\/n"},
      {PathStyle::Posix, "", "n", "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + std::string(c.name) +
                 (c.style == PathStyle::Windows ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(join_name(c.folder, c.name, c.style), c.joined);
    const std::wstring wide_folder(c.folder.begin(), c.folder.end());
    const std::wstring wide_name(c.name.begin(), c.name.end());
    EXPECT_EQ(join_name(std::wstring_view(wide_folder), std::wstring_view(wide_name), c.style),
              std::wstring(c.joined.begin(), c.joined.end()));
  }
}

TEST(JoinName, ThePathFormUsesTheNativeStyle) {
  const PathString name = Path("n").native();
  const Path joined = join_name(Path("d"), name);
  EXPECT_EQ(joined, native_path_style == PathStyle::Windows ? Path("d\\n") : Path("d/n"));
}

}  // namespace
}  // namespace quayline
