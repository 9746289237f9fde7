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

namespace {

// Hidden by older SDK headers; accepted from Windows 10 1803 on.
constexpr DWORD kCreateWaitableTimerHighResolution = 0x2;

// The longest relative due time a timer takes: 2^63 - 1 units of 100 ns.
constexpr std::uint64_t kMaxTimerSeconds = 0x7FFFFFFFFFFFFFFFULL / 10000000ULL;
// The longest plain Sleep that is not INFINITE.
constexpr std::uint64_t kMaxSleepSeconds = 0xFFFFFFFEULL / 1000ULL;
static_assert(kMaxSleepSeconds * 1000ULL < INFINITE);

void plain_sleep_seconds(std::uint64_t seconds) {
  while (seconds > 0) {
    const std::uint64_t piece = seconds < kMaxSleepSeconds ? seconds : kMaxSleepSeconds;
    Sleep(static_cast<DWORD>(piece * 1000));
    seconds -= piece;
  }
}

// Waits on a high-resolution timer; false, with nothing waited, when the timer cannot be
// created, set or waited for.
bool timer_wait(HANDLE timer, std::uint64_t seconds) {
  LARGE_INTEGER due{};
  // Negative: relative to now, in units of 100 ns.
  due.QuadPart = -static_cast<LONGLONG>(seconds * 10000000ULL);
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
         WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace

void sleep_seconds(std::uint64_t seconds) {
  if (seconds == 0) {
    Sleep(0);
    return;
  }
  // Systems before Windows 10 1803 refuse the high-resolution flag: a plain sleep then.
  const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution,
                                              TIMER_ALL_ACCESS);
  if (timer != nullptr) {
    while (seconds > 0) {
      const std::uint64_t piece = seconds < kMaxTimerSeconds ? seconds : kMaxTimerSeconds;
      if (!timer_wait(timer, piece))
        break;
      seconds -= piece;
    }
    CloseHandle(timer);
  }
  plain_sleep_seconds(seconds);
}

}  // namespace quayline::platform
