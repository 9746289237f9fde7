// UTF-8 encoding and decoding shared by the text-handling code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quayline {

// Appends the UTF-8 form of `code`. A lone surrogate gets its three-byte form (as WTF-8 keeps
// unpaired surrogates), so UTF-16 round-trips.
void append_utf8(std::string& out, std::uint32_t code);

// The valid UTF-8 sequence at `i`: its length and, through `code`, its code point. Returns 0
// when the bytes there are not valid UTF-8 (overlong forms and encoded surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& code);

}  // namespace quayline
