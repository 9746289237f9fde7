// Text helpers of the digest check.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quayline {

// The full Unicode lower-case mapping of UTF-8 text (U+0130 becomes two code points). Bytes
// that are not valid UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

// Lower-case hexadecimal, two characters per byte, high half first.
std::string to_hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace quayline
