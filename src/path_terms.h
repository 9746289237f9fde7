// The terms the tool uses for the last part of a path: its final name, the name's extension
// and stem, and a path with its extension replaced.
//
// Final name: the last component, ignoring trailing separators and "." components; there is
// none when the path ends in "..", or is empty, a root or a drive or share prefix alone.
// Extension: the part of the final name after its last "."; there is none when the name holds
// no ".", when its only "." is its first character, or when it is "..".
// Stem: the final name without its last "." and extension; the whole name when it has none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path.h"

namespace quayline {

using PathString = Path::string_type;
using PathStringView = std::basic_string_view<Path::value_type>;

// The separators and prefixes a path's text is read with: POSIX ("/" only) or Windows ("\" and
// "/", drive letters, UNC shares and the "\\?\" and "\\.\" prefixes).
enum class PathStyle { Posix, Windows };
inline constexpr PathStyle native_path_style =
    Path::preferred_separator == '\\' ? PathStyle::Windows : PathStyle::Posix;

std::optional<PathString> final_name(const Path& path);
std::optional<PathString> extension(const Path& path);
std::optional<PathString> stem(const Path& path);

// `path` with the extension of its final name replaced by `new_extension`, or removed (with
// its ".") when `new_extension` is empty. Only the final name changes; separators and "."
// components after it are dropped. A path without a final name is returned unchanged.
Path with_extension(const Path& path, PathStringView new_extension);

// The same terms on a path's text read in a given style, and on a bare name.
struct NameRange {
  std::size_t begin = 0;  // offsets into the path text
  std::size_t end = 0;
};
std::optional<NameRange> find_final_name(PathStringView text, PathStyle style);
std::optional<PathStringView> name_extension(PathStringView name);
PathStringView name_stem(PathStringView name);
PathString with_extension(PathStringView text, PathStringView new_extension, PathStyle style);

// The length of `text` without its trailing separators. A root keeps its own separator: "/",
// "C:\" and "\\server\share\" stay as they are; a text of separators alone keeps one. On
// POSIX "link/" names the folder that a link leads to, and Windows lookups of "link\" fail, so
// whether a path is a link is asked of the path without them.
std::size_t length_without_trailing_separators(PathStringView text, PathStyle style);
Path without_trailing_separators(const Path& path);

// The length of the parent of `text`: `text` without its last component and the separators
// before it, a root kept whole ("/a" gives "/", "C:\a" gives "C:\", "a" gives ""). `text.size()`
// when there is no component to drop: a root alone, or nothing.
std::size_t parent_length(PathStringView text, PathStyle style);

// ---- Dot components and roots: how a path that names what to delete is read
//
// `text` with its "." and ".." components resolved in the text alone, the way the Windows
// system reads a path before it looks anything up: "." goes, ".." goes with the component
// before it and never climbs above a root ("/a/../.." is "/", "\\server\share\.." is
// "\\server\share\"). A relative path keeps the ".." components it starts with, having nothing
// in its text to drop ("a/../../b" is "../b"), and a path that resolves to nothing is ".". A
// trailing separator stays ("a/./" is "a/"); the rest is joined with "/" (POSIX) or "\"
// (Windows). Links are not looked at: "link/sub/.." is "link", the link itself. A path without
// "." or ".." components, and a "\\?\" path, which the system takes as it is, come back
// unchanged.
PathString resolve_dot_components(PathStringView text, PathStyle style);
Path resolve_dot_components(const Path& path);

// Whether `text`, once its dot components are resolved (those of a "\\?\" path too), names a
// file system root: "/", "\" (the current drive's), "C:\", "\\server\share", "\\?\C:\",
// "\\?\UNC\server\share" or "\\.\C:\", with or without trailing separators. "C:" alone is drive
// C's current folder, no root.
bool names_root(PathStringView text, PathStyle style);
bool names_root(const Path& path);

// Whether `text`, once its dot components are resolved, names the current folder or a folder
// above it: ".", "..", "a/../..", and on Windows "C:.." (above drive C's current folder). "C:"
// alone is not one of them.
bool names_current_folder_or_above(PathStringView text, PathStyle style);
bool names_current_folder_or_above(const Path& path);

// ---- Joining a folder and a listed name

// Whether a separator goes between `folder` and a name joined to it: not when the folder is
// empty, already ends in a separator, or is a drive alone ("C:" + "n" is "C:n", the name in that
// drive's current folder). In the verbatim forms ("\\?\", "\??\") only "\" separates. The
// one rule by which the file layer joins a listed name to its folder's path.
template <class Char>
bool separator_before_name(std::basic_string_view<Char> folder, PathStyle style) {
  const auto is = [&](std::size_t i, char c) {
    return i < folder.size() && folder[i] == static_cast<Char>(c);
  };
  const auto is_letter = [](Char c) {
    return (c >= static_cast<Char>('a') && c <= static_cast<Char>('z')) ||
           (c >= static_cast<Char>('A') && c <= static_cast<Char>('Z'));
  };
  if (folder.empty())
    return false;
  const std::size_t last = folder.size() - 1;
  if (style == PathStyle::Posix)
    return !is(last, '/');
  if (is(last, '\\'))
    return false;
  if (is(last, '/')) {
    const bool verbatim = is(0, '\\') && (is(1, '\\') || is(1, '?')) && is(2, '?') && is(3, '\\');
    return verbatim;
  }
  const bool drive_alone = folder.size() == 2 && is_letter(folder[0]) && is(1, ':');
  return !drive_alone;
}

// `folder` and `name` as one path, by the rule above; the separator added is "\" in the Windows
// style and "/" in the POSIX one. The name is taken as it is.
template <class Char>
std::basic_string<Char> join_name(std::basic_string_view<Char> folder,
                                  std::basic_string_view<Char> name, PathStyle style) {
  std::basic_string<Char> joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined += folder;
  if (separator_before_name(folder, style))
    joined += static_cast<Char>(style == PathStyle::Windows ? '\\' : '/');
  joined += name;
  return joined;
}

// The same in the native style.
Path join_name(const Path& folder, PathStringView name);

}  // namespace quayline
