// Entry names of 7z archives: which ones stay inside the destination, and their paths.
#include <array>

#include "archive_7z_internal.h"
#include "utf8.h"

namespace quayline::archive7z {

namespace {

bool is_separator(char16_t c) {
  return c == u'/' || c == u'\\';
}

char16_t ascii_upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Windows opens a device instead of a file for these names, with or without an extension
// ("NUL.txt", "com1 .log"), in any letter case.
bool is_reserved_device_name(std::u16string_view part) {
  std::size_t end = part.find(u'.');
  if (end == std::u16string_view::npos)
    end = part.size();
  while (end > 0 && part[end - 1] == u' ')
    --end;
  std::u16string base;
  for (std::size_t i = 0; i < end; ++i)
    base += ascii_upper(part[i]);
  static constexpr std::array<std::u16string_view, 6> plain = {u"CON", u"PRN",    u"AUX",
                                                               u"NUL", u"CONIN$", u"CONOUT$"};
  for (std::u16string_view name : plain) {
    if (base == name)
      return true;
  }
  if (base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT"))) {
    const char16_t digit = base[3];
    // Superscript one, two and three count as digits here too.
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
  }
  return false;
}

// UTF-16 to WTF-8, appended to `out`: an unpaired surrogate is kept as its own three-byte
// sequence, so that the platform path made from it is exactly the stored name on Windows.
void append_wtf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, code);
  }
}

}  // namespace

std::optional<std::vector<std::u16string>> entry_components(std::u16string_view name) {
  // A leading separator is a root, and two of them a UNC or device path ("\\?\", "\\.\").
  if (!name.empty() && is_separator(name.front()))
    return std::nullopt;
  std::vector<std::u16string> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end]))
      ++end;
    const std::u16string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".")
      continue;
    if (part == u"..") {
      if (components.empty())
        return std::nullopt;
      components.pop_back();
      continue;
    }
    // A drive ("C:", "C:..\x") or an alternate data stream on Windows.
    if (part.find(u':') != std::u16string_view::npos)
      return std::nullopt;
    // Windows drops trailing dots and spaces from every component of a path that is not in
    // the extended form: "x." would be written as "x" (over another entry "x"), and "..." or
    // ".. " would turn into "..".
    if (part.back() == u'.' || part.back() == u' ')
      return std::nullopt;
    if (is_reserved_device_name(part))
      return std::nullopt;
    components.emplace_back(part);
  }
  return components;
}

Path::string_type components_to_native(const std::vector<std::u16string>& components) {
  std::size_t length = 0;
  for (const std::u16string& part : components)
    length += part.size() + 1;
  std::string joined;
  joined.reserve(length);
  for (const std::u16string& part : components) {
    if (!joined.empty())
      joined += static_cast<char>(Path::preferred_separator);
    append_wtf8(joined, part);
  }
  return platform::path_from_arg(joined).native();
}

}  // namespace quayline::archive7z
