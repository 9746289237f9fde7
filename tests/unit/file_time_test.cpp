// Stored file times that each system can or cannot take (the conversion is shared by both
// targets and tested on both).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_time.h"

namespace quayline::platform {
namespace {

TEST(FileTime, ConvertsToUnixTimeWithoutOverflow) {
  struct Case {
    std::uint64_t filetime;
    std::optional<UnixTime> unix;
  };
  const std::vector<Case> cases = {
      {116444736000000000, UnixTime{0, 0}},
      // 2021-03-04 05:06:07.5 UTC
      {(1614834367ull + 11644473600ull) * 10000000ull + 5000000ull,
       UnixTime{1614834367, 500000000}},
      // 100 ns before 1970 rounds the seconds down.
      {116444735999999999, UnixTime{-1, 999999900}},
      {0, UnixTime{-11644473600, 0}},
      {1, UnixTime{-11644473600, 100}},
      {0x7FFFFFFFFFFFFFFF, UnixTime{910692730085, 477580700}},
      // The high bit set: before 1601, not a time.
      {0x8000000000000000, std::nullopt},
      {0xFFFFFFFFFFFFFFFF, std::nullopt},
      {0xFFFFFFFFFFFFFFFE, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filetime);
    const std::optional<UnixTime> unix = filetime_to_unix(c.filetime);
    ASSERT_EQ(unix.has_value(), c.unix.has_value());
    if (unix) {
      EXPECT_EQ(unix->seconds, c.unix->seconds);
      EXPECT_EQ(unix->nanoseconds, c.unix->nanoseconds);
    }
  }
}

// 0 would leave the time as it is, -1 and -2 would change how the system updates it later,
// other values with the high bit set are refused.
TEST(FileTime, OnlyTrueTimesGoToSetFileTime) {
  for (const std::uint64_t value :
       {std::uint64_t{1}, std::uint64_t{116444736000000000}, std::uint64_t{0x7FFFFFFFFFFFFFFF}}) {
    EXPECT_TRUE(settable_filetime(value)) << value;
  }
  for (const std::uint64_t value :
       {std::uint64_t{0}, std::uint64_t{0x8000000000000000}, std::uint64_t{0xFFFFFFFFFFFFFFFF},
        std::uint64_t{0xFFFFFFFFFFFFFFFE}}) {
    EXPECT_FALSE(settable_filetime(value)) << value;
  }
}

}  // namespace
}  // namespace quayline::platform
