// UTF-16 <-> UTF-8 conversions and full paths, used inside the Windows platform layer.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace quayline::platform {

// WTF-8: UTF-8 in which an unpaired surrogate is encoded like any other code point, so every
// UTF-16 string round-trips.
std::string wide_to_wtf8(std::wstring_view text);
std::wstring wtf8_to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string wide_to_utf8_lossy(std::wstring_view text);

// The full path of `path` as the system reads it (GetFullPathNameW: current folder, drive, "."
// and ".."); a path in a verbatim or device form as it is.
Result<std::wstring> full_path_name(const std::wstring& path);

}  // namespace quayline::platform
