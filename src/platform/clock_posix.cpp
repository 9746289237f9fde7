/*
 * Reads the realtime clock and breaks it into local or UTC calendar fields, and sleeps with
 * nanosleep, resuming after interruptions with the time left.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace quayline::platform {

namespace {

// struct tm counts years from 1900 and months from 0; the sub-second part is truncated, so
// 999,999,999 ns gives 999 ms.
DateTime to_date_time(const struct tm& parts, long nanoseconds) {
  DateTime out;
  out.year = parts.tm_year + 1900;
  out.month = static_cast<unsigned>(parts.tm_mon + 1);
  out.day = static_cast<unsigned>(parts.tm_mday);
  out.hour = static_cast<unsigned>(parts.tm_hour);
  out.minute = static_cast<unsigned>(parts.tm_min);
  out.second = static_cast<unsigned>(parts.tm_sec);
  out.millisecond = static_cast<unsigned>(nanoseconds / 1000000);
  return out;
}

}  // namespace

DateTime local_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts {};
  localtime_r(&now.tv_sec, &parts);
  return to_date_time(parts, now.tv_nsec);
}

DateTime utc_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts {};
  gmtime_r(&now.tv_sec, &parts);
  return to_date_time(parts, now.tv_nsec);
}

std::uint64_t unix_seconds_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  return now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec);
}

void sleep_milliseconds(std::uint32_t milliseconds) {
  // 2500 ms becomes 2 s and 500,000,000 ns; nanosleep writes the time left back into the same
  // struct for the retry.
  struct timespec remaining {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000
  };
  while (nanosleep(&remaining, &remaining) != 0) {
  }
}

void sleep_seconds(std::uint64_t seconds) {
  if (seconds == 0) {
    sched_yield();
    return;
  }
  // Pieces of at most 2^31 - 1 seconds stay within every time_t and timer range.
  constexpr std::uint64_t kMaxPiece = 0x7FFFFFFFULL;
  // 5,000,000,000 s, for instance, runs as two pieces of 2,147,483,647 s and a last one of
  // 705,032,706 s.
  while (seconds > 0) {
    const std::uint64_t piece = seconds < kMaxPiece ? seconds : kMaxPiece;
    struct timespec remaining {
      static_cast<time_t>(piece), 0
    };
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    seconds -= piece;
  }
}

}  // namespace quayline::platform
