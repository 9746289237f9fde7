#include "platform/clock.h"

#include <windows.h>

namespace quayline::platform {

namespace {

DateTime to_date_time(const SYSTEMTIME& parts) {
  DateTime out;
  out.year = parts.wYear;
  out.month = parts.wMonth;
  out.day = parts.wDay;
  out.hour = parts.wHour;
  out.minute = parts.wMinute;
  out.second = parts.wSecond;
  out.millisecond = parts.wMilliseconds;
  return out;
}

}  // namespace

DateTime local_now() {
  SYSTEMTIME parts{};
  GetLocalTime(&parts);
  return to_date_time(parts);
}

DateTime utc_now() {
  SYSTEMTIME parts{};
  GetSystemTime(&parts);
  return to_date_time(parts);
}

std::uint64_t unix_seconds_now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  return ticks < kUnixEpochTicks ? 0 : (ticks - kUnixEpochTicks) / 10000000ULL;
}

void sleep_milliseconds(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

}  // namespace quayline::platform
