/*
 * Checks platform::sha256 against known digests and to_hex_lower's digit order and case. It also
 * checks to_lower_unicode on multibyte UTF-8, on characters whose lower form has a different
 * length, and on invalid bytes.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "text_case.h"

namespace quayline {
namespace {

// Hashes the string's bytes and returns lower-case hex. A failed hash is reported by EXPECT_TRUE
// and becomes an empty string, which never matches an expected digest.
std::string digest_hex(const std::string& input) {
  const auto digest = platform::sha256(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(input.data()), input.size()));
  EXPECT_TRUE(digest.ok());
  return digest ? to_hex_lower(*digest) : std::string();
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes make the hash run over many 64-byte blocks, not just the final padded one.
  EXPECT_EQ(digest_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(TextCase, HexIsLowerCaseHighHalfFirst) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
  // Each byte gives two digits, high half first, with leading zeros kept: 0x0f gives "0f" and 0xa5
  // gives "a5".
  EXPECT_EQ(to_hex_lower(bytes), "000fa5ff10");
}

TEST(TextCase, FullUnicodeLowerCase) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"E3B0C442ABCDEF", "e3b0c442abcdef"},
      {"already lower 0123", "already lower 0123"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                  // ΣΑ
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ: two code points
      {"\xE2\x84\xAA", "k"},                                     // KELVIN SIGN
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // DESERET CAPITAL LONG I
      {"\xC3\x9F", "\xC3\x9F"},                                  // ß has no lower-case form
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // invalid bytes stay
      {"", ""},
  };
  // The input goes into the failure message, so the failing case can be found.
  for (const auto& c : cases)
    EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace quayline
