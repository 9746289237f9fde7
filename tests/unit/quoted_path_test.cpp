#include <gtest/gtest.h>

#include <string>

#include "quoted_path.h"

namespace quayline {
namespace {

// A path from UTF-8 text (WTF-8 on Windows, so that a lone surrogate can be written).
Path path_of(const std::string& text) {
  return platform::path_from_arg(text);
}

TEST(QuotedPath, EscapesAndPassesThrough) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain.asar", "\"plain.asar\""},
      {"", "\"\""},
      {"C:\\\\server\\share", "\"C:\\\\\\\\server\\\\share\""},  // two backslashes show four
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"it's", "\"it\\'s\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07"
       "esc\x1b"
       "del\x7f",
       "\"bell\\u{7}esc\\u{1b}del\\u{7f}\""},
      {"\xc2\x85"
       "next line",
       "\"\\u{85}next line\""},
      {"space here", "\"space here\""},
      {"nbsp\xc2\xa0", "\"nbsp\\u{a0}\""},  // Zs other than U+0020
      {"soft\xc2\xad"
       "hyphen",
       "\"soft\\u{ad}hyphen\""},                  // Cf
      {"zw\xe2\x80\x8bsp", "\"zw\\u{200b}sp\""},  // Cf
      {"bom\xef\xbb\xbf", "\"bom\\u{feff}\""},
      {"line\xe2\x80\xa8sep", "\"line\\u{2028}sep\""},   // Zl
      {"para\xe2\x80\xa9sep", "\"para\\u{2029}sep\""},   // Zp
      {"private\xee\x80\x80", "\"private\\u{e000}\""},   // Co
      {"unassigned\xcd\xb8", "\"unassigned\\u{378}\""},  // Cn
      {"e\xcc\x81", "\"e\\u{301}\""},                    // combining acute accent
      {"\xcc\x81"
       "first",
       "\"\\u{301}first\""},
      {"zwj\xe2\x80\x8d", "\"zwj\\u{200d}\""},         // Cf and Grapheme_Extend
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // precomposed letters are printable
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // outside the BMP
      {"\xf3\xa0\x80\x81", "\"\\u{e0001}\""},        // a tag character (Cf)
  };
  for (const Case& c : cases)
    EXPECT_EQ(quote_path(path_of(c.path)), c.quoted) << c.quoted;
}

TEST(QuotedPath, TextThatIsNotValidUnicode) {
  if constexpr (sizeof(Path::value_type) == 2) {
    // UTF-16 units: a surrogate without its partner shows by its own value.
    EXPECT_EQ(quote_path(Path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "\"a\\u{d800}b\"");
    EXPECT_EQ(quote_path(Path(std::wstring{wchar_t(0xDC00), wchar_t(0xD83D)})),
              "\"\\u{dc00}\\u{d83d}\"");
    EXPECT_EQ(quote_path(Path(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)})),
              "\"\xf0\x9f\x98\x80\"");
  } else {
    // Bytes: each byte outside valid UTF-8 shows as \x and two lower-case digits.
    EXPECT_EQ(quote_path(Path(std::string("a\xff"
                                          "b"))),
              "\"a\\xffb\"");
    EXPECT_EQ(quote_path(Path(std::string("\xe2\x82"))), "\"\\xe2\\x82\"");  // cut short
    EXPECT_EQ(quote_path(Path(std::string("\xc0\xaf"))), "\"\\xc0\\xaf\"");  // overlong
    EXPECT_EQ(quote_path(Path(std::string("\xed\xa0\x80"))), "\"\\xed\\xa0\\x80\"");
    EXPECT_EQ(quote_path(Path(std::string("\x80\xc3\xa9"))), "\"\\x80\xc3\xa9\"");
  }
}

}  // namespace
}  // namespace quayline
