#include "platform/clock.h"

#include <time.h>

namespace quayline::platform {

namespace {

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
  return now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec);
}

void sleep_milliseconds(std::uint32_t milliseconds) {
  struct timespec remaining {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000
  };
  while (nanosleep(&remaining, &remaining) != 0) {
  }
}

}  // namespace quayline::platform
