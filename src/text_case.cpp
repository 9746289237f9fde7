#include "text_case.h"

#include <algorithm>

#include "lowercase_table.h"

namespace quayline {

namespace {

// The code point of the valid UTF-8 sequence at `i` and its length; length 0 when the bytes
// there are not valid UTF-8.
struct Decoded {
  std::uint32_t code = 0;
  std::size_t length = 0;
};

Decoded decode_utf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80)
    return {lead, 1};
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return {};
  }
  if (i + length > s.size())
    return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return {};
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return {};
  return {code, length};
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void append_lower(std::string& out, std::uint32_t code) {
  using unicode::kLowercaseMultiple;
  using unicode::kLowercaseSingle;
  const auto multiple =
      std::lower_bound(std::begin(kLowercaseMultiple), std::end(kLowercaseMultiple), code,
                       [](const auto& entry, std::uint32_t c) { return entry.code < c; });
  if (multiple != std::end(kLowercaseMultiple) && multiple->code == code) {
    for (std::uint32_t k = 0; k < multiple->length; ++k)
      append_utf8(out, multiple->lower[k]);
    return;
  }
  const auto single =
      std::lower_bound(std::begin(kLowercaseSingle), std::end(kLowercaseSingle), code,
                       [](const auto& entry, std::uint32_t c) { return entry.code < c; });
  append_utf8(out,
              single != std::end(kLowercaseSingle) && single->code == code ? single->lower : code);
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded decoded = decode_utf8(text, i);
    if (decoded.length == 0) {
      out += text[i];
      ++i;
      continue;
    }
    append_lower(out, decoded.code);
    i += decoded.length;
  }
  return out;
}

std::string to_hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace quayline
