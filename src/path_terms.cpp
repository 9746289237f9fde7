/*
 * Reads path text by hand in either style, POSIX or Windows, whatever the platform.
 * `windows_prefix` finds a drive, share, device or "\\?\" prefix, and `find_root` adds the one
 * separator after it. The final-name, trailing-separator, parent and dot-resolution functions then
 * scan forward or backward without cutting into that root. The `Path` overloads pass the native
 * text and `native_path_style` to the text versions.
 */
#include "path_terms.h"

#include <vector>

namespace quayline {

namespace {

using Char = Path::value_type;

constexpr Char ch(char c) {
  return static_cast<Char>(c);
}

// "/" separates in POSIX and in non-verbatim Windows text; "\" separates only in Windows, so a
// verbatim path is split by "\" alone.
bool is_separator(Char c, PathStyle style, bool verbatim) {
  if (c == ch('/'))
    return style == PathStyle::Posix || !verbatim;
  return c == ch('\\') && style == PathStyle::Windows;
}

bool is_ascii_letter(Char c) {
  return (c >= ch('a') && c <= ch('z')) || (c >= ch('A') && c <= ch('Z'));
}

// End of the component that starts at `from`: the next separator or the end of the text.
std::size_t component_end(PathStringView text, std::size_t from, bool verbatim) {
  while (from < text.size() && !is_separator(text[from], PathStyle::Windows, verbatim))
    ++from;
  return from;
}

struct Prefix {
  std::size_t length = 0;
  bool verbatim = false;  // "\\?\": only "\" separates and "." is a component of its own
};

// The drive or share prefix of a Windows path: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", "\\?\name" or "\\.\device".
Prefix windows_prefix(PathStringView text) {
  // Both helpers check bounds, so a text too short for a pattern just reads as no match.
  const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == ch(c); };
  const auto sep = [&](std::size_t i) {
    return i < text.size() && is_separator(text[i], PathStyle::Windows, false);
  };
  // Two leading separators: a verbatim path, a device path or a UNC share.
  if (sep(0) && sep(1)) {
    if (at(0, '\\') && at(1, '\\') && at(2, '?') && at(3, '\\')) {
      const std::size_t rest = 4;
      // "\\?\UNC\srv\sh\x": the server ends at 11 and the share at 14, so the prefix is 14 long. A
      // server that runs to the end leaves the share empty.
      if (at(rest, 'U') && at(rest + 1, 'N') && at(rest + 2, 'C') && at(rest + 3, '\\')) {
        const std::size_t server_end = component_end(text, rest + 4, true);
        const std::size_t share_end =
            server_end < text.size() ? component_end(text, server_end + 1, true) : server_end;
        return {share_end, true};
      }
      // For "\\?\C:\" the prefix stops before the backslash, so `find_root` counts it as the root
      // separator.
      if (rest + 2 < text.size() && is_ascii_letter(text[rest]) && at(rest + 1, ':') &&
          at(rest + 2, '\\')) {
        return {rest + 2, true};
      }
      return {component_end(text, rest, true), true};
    }
    if (at(2, '.') && sep(3))
      return {component_end(text, 4, false), false};
    // A plain UNC prefix needs a non-empty server followed by a separator; "\\" or "\\srv" alone
    // gets no prefix.
    const std::size_t server_end = component_end(text, 2, false);
    if (server_end == 2 || server_end >= text.size())
      return {};
    const std::size_t share_end = component_end(text, server_end + 1, false);
    // An empty share, as in "\\srv\\x", also gives no prefix.
    if (share_end == server_end + 1)
      return {};
    return {share_end, false};
  }
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ch(':'))
    return {2, false};
  return {};
}

}  // namespace

// Walks back from the end, never below the prefix. POSIX "a/b/./": the "/" is stripped and "."
// skipped, then "/" again, leaving "b" at {2,3}.
std::optional<NameRange> find_final_name(PathStringView text, PathStyle style) {
  const Prefix prefix = style == PathStyle::Windows ? windows_prefix(text) : Prefix{};
  std::size_t end = text.size();
  while (end > prefix.length) {
    // Skip trailing separators and "." components.
    while (end > prefix.length && is_separator(text[end - 1], style, prefix.verbatim))
      --end;
    std::size_t begin = end;
    while (begin > prefix.length && !is_separator(text[begin - 1], style, prefix.verbatim))
      --begin;
    // Only separators remain above the prefix, so the path is a root or prefix alone and has no
    // final name.
    if (begin == end)
      return std::nullopt;
    const PathStringView component = text.substr(begin, end - begin);
    if (component.size() == 1 && component[0] == ch('.') && !prefix.verbatim) {
      end = begin;
      continue;
    }
    // In a verbatim path "." is a real component, not skipped, and it has no final name.
    if (component.size() == 1 && component[0] == ch('.'))
      return std::nullopt;
    if (component.size() == 2 && component[0] == ch('.') && component[1] == ch('.'))
      return std::nullopt;
    return NameRange{begin, end};
  }
  return std::nullopt;
}

std::optional<PathStringView> name_extension(PathStringView name) {
  if (name.size() == 2 && name[0] == ch('.') && name[1] == ch('.'))
    return std::nullopt;
  const std::size_t dot = name.rfind(ch('.'));
  // "a." gives an empty extension, not none, so its stem is "a"; ".bashrc" has none.
  if (dot == PathStringView::npos || dot == 0)
    return std::nullopt;
  return name.substr(dot + 1);
}

PathStringView name_stem(PathStringView name) {
  if (const auto ext = name_extension(name))
    return name.substr(0, name.size() - ext->size() - 1);
  return name;
}

// Keeps the text up to the end of the stem. "d/a.txt/" with "md": the name is {2,7}, the stem "a",
// giving "d/a.md" without the trailing separator.
PathString with_extension(PathStringView text, PathStringView new_extension, PathStyle style) {
  const auto range = find_final_name(text, style);
  if (!range)
    return PathString(text);
  const PathStringView name = text.substr(range->begin, range->end - range->begin);
  PathString out(text.substr(0, range->begin + name_stem(name).size()));
  if (!new_extension.empty()) {
    out += ch('.');
    out += new_extension;
  }
  return out;
}

namespace {

// The part of a path that stripping separators and going up to the parent never cut: its drive,
// share or verbatim prefix and the separator right after it.
struct Root {
  Prefix prefix;
  std::size_t length = 0;
};

Root find_root(PathStringView text, PathStyle style) {
  Root root;
  root.prefix = style == PathStyle::Windows ? windows_prefix(text) : Prefix{};
  root.length = root.prefix.length;
  if (root.length < text.size() && is_separator(text[root.length], style, root.prefix.verbatim))
    ++root.length;
  return root;
}

}  // namespace

// "/a//" gives 2. "///" stops at the root length 1, keeping one separator.
std::size_t length_without_trailing_separators(PathStringView text, PathStyle style) {
  const Root root = find_root(text, style);
  std::size_t end = text.size();
  while (end > root.length && is_separator(text[end - 1], style, root.prefix.verbatim))
    --end;
  return end;
}

// "/a/b/": the trailing separators stop at 4, the walk to the separator at 3, then the separator
// is stripped, giving 2 ("/a"). "/a" stops at the root, giving 1.
std::size_t parent_length(PathStringView text, PathStyle style) {
  const Root root = find_root(text, style);
  const auto separator_before = [&](std::size_t end) {
    return is_separator(text[end - 1], style, root.prefix.verbatim);
  };
  std::size_t end = length_without_trailing_separators(text, style);
  // A root alone or an empty text has nothing to drop, which is reported as the full length.
  if (end == root.length)
    return text.size();
  while (end > root.length && !separator_before(end))
    --end;
  while (end > root.length && separator_before(end))
    --end;
  return end;
}

Path without_trailing_separators(const Path& path) {
  const PathStringView text = path.native();
  const std::size_t length = length_without_trailing_separators(text, native_path_style);
  // Returns the original `Path` when there is nothing to cut.
  if (length == text.size())
    return path;
  return Path(PathString(text.substr(0, length)));
}

std::optional<PathString> final_name(const Path& path) {
  const PathStringView text = path.native();
  if (const auto range = find_final_name(text, native_path_style))
    return PathString(text.substr(range->begin, range->end - range->begin));
  return std::nullopt;
}

std::optional<PathString> extension(const Path& path) {
  if (const auto name = final_name(path)) {
    if (const auto ext = name_extension(*name))
      return PathString(*ext);
  }
  return std::nullopt;
}

std::optional<PathString> stem(const Path& path) {
  if (const auto name = final_name(path))
    return PathString(name_stem(*name));
  return std::nullopt;
}

Path with_extension(const Path& path, PathStringView new_extension) {
  return Path(with_extension(PathStringView(path.native()), new_extension, native_path_style));
}

// ---- Dot components and roots

namespace {

bool is_dot(PathStringView component) {
  return component.size() == 1 && component[0] == ch('.');
}

bool is_dot_dot(PathStringView component) {
  return component.size() == 2 && component[0] == ch('.') && component[1] == ch('.');
}

struct DotsResolved {
  Root root;
  // Names a place of its own, whatever the current folder: a separator follows the prefix, or
  // the prefix is a share, a device or a "\\?\" prefix. "C:" alone is drive-relative.
  bool absolute = false;
  std::vector<PathStringView> components;  // what is left after "." and ".." went
  bool had_dot_components = false;
  bool trailing_separator = false;
};

DotsResolved resolve_dots(PathStringView text, PathStyle style) {
  DotsResolved resolved;
  resolved.root = find_root(text, style);
  const Prefix& prefix = resolved.root.prefix;
  // Only a drive letter gives a prefix of length 2; share, device and verbatim prefixes are at
  // least 4 long.
  const bool drive_relative = prefix.length == 2;
  resolved.absolute =
      resolved.root.length > prefix.length || (prefix.length > 0 && !drive_relative);
  std::size_t position = resolved.root.length;
  while (position < text.size()) {
    if (is_separator(text[position], style, prefix.verbatim)) {
      ++position;
      continue;
    }
    std::size_t end = position;
    while (end < text.size() && !is_separator(text[end], style, prefix.verbatim))
      ++end;
    const PathStringView component = text.substr(position, end - position);
    position = end;
    if (is_dot(component)) {
      resolved.had_dot_components = true;
    } else if (is_dot_dot(component)) {
      resolved.had_dot_components = true;
      std::vector<PathStringView>& kept = resolved.components;
      // ".." drops the last kept name. With nothing to drop, or a ".." on top, a relative path
      // keeps it and an absolute one discards it. "a/../../b" becomes "..", "b".
      if (!kept.empty() && !is_dot_dot(kept.back()))
        kept.pop_back();
      else if (!resolved.absolute)
        kept.push_back(component);
    } else {
      resolved.components.push_back(component);
    }
  }
  resolved.trailing_separator =
      text.size() > resolved.root.length && is_separator(text.back(), style, prefix.verbatim);
  return resolved;
}

}  // namespace

PathString resolve_dot_components(PathStringView text, PathStyle style) {
  const DotsResolved resolved = resolve_dots(text, style);
  // Without dot components the text comes back as it is, so repeated separators are not collapsed.
  if (!resolved.had_dot_components || resolved.root.prefix.verbatim)
    return PathString(text);
  const Char separator = style == PathStyle::Posix ? ch('/') : ch('\\');
  // The root is copied as written ("C:/" keeps "/"), and the components are joined with the
  // style's separator.
  PathString out(text.substr(0, resolved.root.length));
  for (std::size_t i = 0; i < resolved.components.size(); ++i) {
    if (i > 0)
      out += separator;
    out += resolved.components[i];
  }
  // The trailing separator is added only after a component, so "/a/.." gives "/" rather than "//".
  // "a/.." leaves nothing and becomes ".".
  if (resolved.trailing_separator && !resolved.components.empty())
    out += separator;
  if (out.empty())
    out += ch('.');
  return out;
}

Path resolve_dot_components(const Path& path) {
  return Path(resolve_dot_components(PathStringView(path.native()), native_path_style));
}

bool names_root(PathStringView text, PathStyle style) {
  // Unlike `resolve_dot_components`, the dots of a "\\?\" path are resolved here too.
  const DotsResolved resolved = resolve_dots(text, style);
  return resolved.absolute && resolved.components.empty();
}

bool names_root(const Path& path) {
  return names_root(PathStringView(path.native()), native_path_style);
}

bool names_current_folder_or_above(PathStringView text, PathStyle style) {
  if (text.empty())
    return false;
  const DotsResolved resolved = resolve_dots(text, style);
  if (resolved.absolute)
    return false;
  // "C:" alone is drive C's current folder, which the caller may name like any folder.
  if (resolved.root.prefix.length > 0 && resolved.components.empty())
    return false;
  // True when every remaining component is "..", or there are none, as for ".".
  for (const PathStringView component : resolved.components) {
    if (!is_dot_dot(component))
      return false;
  }
  return true;
}

bool names_current_folder_or_above(const Path& path) {
  return names_current_folder_or_above(PathStringView(path.native()), native_path_style);
}

// ---- Joining a folder and a listed name

Path join_name(const Path& folder, PathStringView name) {
  return Path(join_name(PathStringView(folder.native()), name, native_path_style));
}

}  // namespace quayline
