/*
 * Converts between Windows UTF-16 paths and the UTF-8/WTF-8 text used elsewhere, and prepares
 * paths for system calls. Conversions pair surrogates where they can: the WTF-8 direction keeps
 * unpaired ones so a path survives a round trip, while the lossy one replaces them. api_path and
 * listed_entry_path both rely on full_path_name for the system's full form.
 */
#include "platform/path.h"

#include <windows.h>

#include <cstdint>

#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "platform/windows_rules.h"
#include "utf8.h"

namespace quayline::platform {

namespace {

std::string wide_to_utf8(std::wstring_view text, bool lossy) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t next = static_cast<std::uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only unpaired surrogates reach this test. WTF-8 keeps them as they are, and the lossy form
    // turns them into U+FFFD.
    if (lossy && unit >= 0xD800 && unit <= 0xDFFF)
      unit = 0xFFFD;
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::string wide_to_wtf8(std::wstring_view text) {
  return wide_to_utf8(text, false);
}

std::string wide_to_utf8_lossy(std::wstring_view text) {
  return wide_to_utf8(text, true);
}

std::wstring wtf8_to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 1;
    std::uint32_t code = lead;
    // The lead byte sets the length. Bytes below 0xC0, stray continuation bytes included, pass
    // through as one unit of that value.
    if (lead >= 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      code = lead & 0x1F;
    }
    // Continuation bits are gathered without checks, so E2 82 AC gives 0x20AC. A sequence cut off
    // by the end of the text becomes U+FFFD, and only its lead byte is consumed.
    if (length > 1 && i + length <= text.size()) {
      for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (byte(i + k) & 0x3F);
    } else if (length > 1) {
      code = 0xFFFD;
      length = 1;
    }
    // Above the BMP the code is split back into a pair: 0x1F600 gives D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return out;
}

Path path_from_arg(std::string_view arg) {
  return Path(wtf8_to_wide(arg));
}

std::string path_to_arg(const Path& path) {
  return wide_to_wtf8(path.native());
}

std::string path_to_utf8_lossy(const Path& path) {
  return wide_to_utf8_lossy(path.native());
}

// Verbatim and device paths come back untouched. Otherwise GetFullPathNameW first reports the size
// including the terminator, then fills the buffer; a zero answer becomes the last OS error.
Result<std::wstring> full_path_name(const std::wstring& path) {
  if (windows_rules::is_verbatim_or_device(path))
    return path;
  std::wstring full;
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // A second answer longer than the first: the current folder changed in between.
  while (length > full.size()) {
    full.assign(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  }
  if (length == 0)
    return last_os_error();
  full.resize(length);
  return full;
}

Result<Path::string_type> api_path(const Path& path) {
  const std::wstring& given = path.native();
  if (given.empty())
    return given;
  if (windows_rules::is_verbatim_or_device(given)) {
    if (!windows_rules::within_path_limit(given))
      return os_error(ERROR_FILENAME_EXCED_RANGE);
    return given;
  }
  // Making a drive or share path full only ever shortens it.
  if (windows_rules::is_fully_qualified(given) && !windows_rules::needs_extended_form(given.size()))
    return given;
  // The extended form turns the system's normalisation off: the path is made full first, the
  // way the system would do it (current folder, "." and "..", forward slashes).
  auto full = full_path_name(given);
  if (!full)
    return std::move(full).error();
  if (!windows_rules::within_path_limit(*full))
    return os_error(ERROR_FILENAME_EXCED_RANGE);
  // A long text whose full form is short goes in that full form: the system keeps lengths
  // in 16 bits, the given text's too.
  if (!windows_rules::needs_extended_form(full->size()))
    return given.size() <= windows_rules::kMaxPathLength ? given : *full;
  return windows_rules::extended_form(*full);
}

// The folder is made full first, so a relative folder is resolved against the current folder at
// the time of the call.
Result<Path> listed_entry_path(const Path& folder, std::wstring_view name) {
  auto full = full_path_name(folder.native());
  if (!full)
    return std::move(full).error();
  return Path(windows_rules::listed_entry_path(*full, name));
}

}  // namespace quayline::platform
