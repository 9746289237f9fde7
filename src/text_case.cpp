/*
 * Lower-cases UTF-8 text one decoded code point at a time. Each code point is looked up first in
 * the multi-code-point table, then in the one-to-one table, and is kept when it is in neither.
 * Both lookups use binary search, so both tables must be sorted by code.
 */
#include "text_case.h"

#include <algorithm>

#include "lowercase_table.h"
#include "utf8.h"

namespace quayline {

namespace {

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
    std::uint32_t code = 0;
    const std::size_t length = decode_utf8(text, i, code);
    // An undecodable byte is copied alone and decoding resumes at the next byte, so one bad byte
    // never swallows the valid text after it.
    if (length == 0) {
      out += text[i];
      ++i;
      continue;
    }
    append_lower(out, code);
    i += length;
  }
  return out;
}

std::string to_hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // Example: 0x3C gives '3' from the high half and 'c' from the low half.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace quayline
