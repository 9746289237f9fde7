#include "platform/clock.h"

#include <windows.h>

#include "platform/windows_rules.h"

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

void plain_sleep_seconds(std::uint64_t seconds) {
  while (seconds > 0) {
    const std::uint64_t span = windows_rules::next_sleep_span(seconds);
    Sleep(windows_rules::sleep_milliseconds(span));
    seconds -= span;
  }
}

// Waits `seconds` on the timer; false, with nothing waited, when it cannot be set or waited
// for.
bool timer_wait(HANDLE timer, std::uint64_t seconds) {
  LARGE_INTEGER due{};
  // Negative: relative to now, in units of 100 ns.
  due.QuadPart = windows_rules::timer_due_time(seconds);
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
      const std::uint64_t span = windows_rules::next_timer_span(seconds);
      if (!timer_wait(timer, span))
        break;
      seconds -= span;
    }
    CloseHandle(timer);
  }
  plain_sleep_seconds(seconds);
}

}  // namespace quayline::platform
