// Wall clock, local time zone and plain sleeps.
#pragma once

#include <cstdint>

namespace quayline::platform {

struct DateTime {
  std::int32_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;  // truncated, 0 to 999
};

DateTime local_now();
DateTime utc_now();
std::uint64_t unix_seconds_now();

void sleep_milliseconds(std::uint32_t milliseconds);

// Waits whole seconds; 0 only yields the rest of the time slice.
void sleep_seconds(std::uint64_t seconds);

}  // namespace quayline::platform
