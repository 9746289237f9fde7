// Stored file times, in Windows FILETIME units (100 ns intervals since 1601-01-01 UTC), as
// each system can take them. Archives carry any 64-bit value here; the values that a system
// cannot represent are not set.
#pragma once

#include <cstdint>
#include <optional>

namespace quayline::platform {

// Seconds and nanoseconds since 1970-01-01 UTC; the seconds are negative before 1970.
struct UnixTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999
  bool operator==(const UnixTime&) const = default;
};

// FILETIME values with the high bit set are not times: they would lie before 1601, and
// Windows refuses them.
inline constexpr std::uint64_t kFirstInvalidFileTime = std::uint64_t{1} << 63;

// The UNIX time of a FILETIME; none when it is not a time.
constexpr std::optional<UnixTime> filetime_to_unix(std::uint64_t filetime) {
  if (filetime >= kFirstInvalidFileTime)
    return std::nullopt;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME units
  constexpr std::uint64_t kPerSecond = 10000000;
  if (filetime >= kUnixEpoch) {
    const std::uint64_t since = filetime - kUnixEpoch;
    return UnixTime{static_cast<std::int64_t>(since / kPerSecond),
                    static_cast<std::int32_t>(since % kPerSecond * 100)};
  }
  const std::uint64_t before = kUnixEpoch - filetime;
  std::uint64_t seconds = before / kPerSecond;
  std::uint64_t rest = before % kPerSecond;
  if (rest != 0) {
    ++seconds;
    rest = kPerSecond - rest;
  }
  return UnixTime{-static_cast<std::int64_t>(seconds), static_cast<std::int32_t>(rest * 100)};
}

// Whether SetFileTime takes the value as a time to set. It reads 0 as "leave this time as it
// is", refuses values with the high bit set, except -1 and -2, which stop and resume the
// system's own updates of that time through the handle.
constexpr bool settable_filetime(std::uint64_t filetime) {
  return filetime != 0 && filetime < kFirstInvalidFileTime;
}

}  // namespace quayline::platform
