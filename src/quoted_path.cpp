#include "quoted_path.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "unicode_tables.h"
#include "utf8.h"

namespace quayline {

namespace {

template <std::size_t N>
bool in_table(const unicode::CodeRange (&table)[N], std::uint32_t code) {
  // upper_bound finds the first range that starts above code, so only the range before it can hold
  // code; this assumes the table is sorted by first with ranges that do not overlap. With
  // [0x300,0x36F] and [0x483,0x489], code 0x301 lands after the first range, and 0x301 <= 0x36F
  // gives true.
  const auto* it = std::upper_bound(
      std::begin(table), std::end(table), code,
      [](std::uint32_t value, const unicode::CodeRange& range) { return value < range.first; });
  // A code below every range leaves it at begin, which gives false.
  return it != std::begin(table) && code <= std::prev(it)->last;
}

void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[8];
  int count = 0;
  // Digits come out least significant first and are written back reversed. The do-while gives at
  // least one digit for zero, and min_digits pads with zeros: 0x5 with 2 gives "05". Eight slots
  // cover any 32-bit value.
  do {
    buffer[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 || count < min_digits);
  while (count > 0)
    out += buffer[--count];
}

enum class SingleQuote { Escape, Keep };

// One code point, or an unpaired surrogate, as the quoted form shows it.
void append_code_point(std::string& out, std::uint32_t code, SingleQuote single_quote) {
  switch (code) {
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\'':
      out += single_quote == SingleQuote::Escape ? "\\'" : "'";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  // Only code points not handled by the switch reach the tables.
  if (in_table(unicode::kGraphemeExtend, code) || in_table(unicode::kNotPrintable, code)) {
    out += "\\u{";
    append_hex(out, code, 1);
    out += '}';
    return;
  }
  append_utf8(out, code);
}

// Windows paths: UTF-16 code units; a surrogate without its partner is shown by its own value.
void append_units(std::string& out, std::u16string_view units, SingleQuote single_quote) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    // A high surrogate joins a following low one: 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A high surrogate at the end, or before any other unit, falls through alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const std::uint32_t next = units[i + 1];
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), single_quote);
        ++i;
        continue;
      }
    }
    append_code_point(out, unit, single_quote);
  }
}

// POSIX paths: bytes; a byte that does not belong to valid UTF-8 is shown as \x and two digits.
void append_bytes(std::string& out, std::string_view bytes, SingleQuote single_quote) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t code = 0;
    const std::size_t length = decode_utf8(bytes, i, code);
    // A length of 0 is taken as no valid sequence at i; only that one byte is shown and consumed,
    // and decoding resumes at the next.
    if (length == 0) {
      out += "\\x";
      append_hex(out, static_cast<std::uint8_t>(bytes[i]), 2);
      ++i;
    } else {
      append_code_point(out, code, single_quote);
      i += length;
    }
  }
}

}  // namespace

std::string quote_path(const Path& path) {
  using Unit = Path::value_type;
  const auto& native = path.native();
  std::string out = "\"";
  // The width of Path::value_type is decided at compile time: two-byte units are read as UTF-16,
  // and anything else is read as bytes.
  if constexpr (sizeof(Unit) == 2) {
    std::u16string units(native.begin(), native.end());
    append_units(out, units, SingleQuote::Escape);
  } else {
    append_bytes(out, std::string_view(reinterpret_cast<const char*>(native.data()), native.size()),
                 SingleQuote::Escape);
  }
  out += '"';
  return out;
}

std::string quote_text(std::string_view utf8) {
  std::string out = "\"";
  append_bytes(out, utf8, SingleQuote::Keep);
  out += '"';
  return out;
}

std::string quote_text(std::u16string_view utf16) {
  std::string out = "\"";
  append_units(out, utf16, SingleQuote::Keep);
  out += '"';
  return out;
}

}  // namespace quayline
