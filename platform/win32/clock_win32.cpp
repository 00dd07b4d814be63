/*
 * Reads the Windows clocks: two 32-bit millisecond counters, the wall clock as milliseconds since
 * the Unix epoch, and local calendar time. WallClockMs and ToLocalTime share the FILETIME offset
 * and scale, so ToLocalTime turns a WallClockMs value back into local parts through SYSTEMTIME.
 */
#include "platform/clock.h"
#include "platform/win32/windows_include.h"

// timeGetTime lives in the multimedia API, which WIN32_LEAN_AND_MEAN leaves out.
#include <mmsystem.h>

namespace qvplatform {

// A 32-bit millisecond count that wraps after about 49.7 days.
uint32_t TickCount() { return ::GetTickCount(); }

uint32_t MultimediaTime() { return ::timeGetTime(); }

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; this many lie before 1970.
constexpr int64_t kFileTimeAt1970 = 116444736000000000LL;
constexpr int64_t kFileTimePerMs = 10000;

LocalTime FromSystemTime(const SYSTEMTIME& parts) {
  LocalTime result{};
  result.year = parts.wYear;
  result.month = parts.wMonth;
  result.day = parts.wDay;
  result.hour = parts.wHour;
  result.minute = parts.wMinute;
  result.second = parts.wSecond;
  result.millisecond = parts.wMilliseconds;
  return result;
}

}  // namespace

int64_t WallClockMs() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // Division truncates, so ticks of kFileTimeAt1970 + 25000 give 2 ms.
  return (ticks - kFileTimeAt1970) / kFileTimePerMs;
}

LocalTime ToLocalTime(int64_t wall_ms) {
  // The inverse of WallClockMs: 2 ms gives kFileTimeAt1970 + 20000 ticks.
  const uint64_t ticks = static_cast<uint64_t>(wall_ms * kFileTimePerMs + kFileTimeAt1970);
  FILETIME utc{};
  utc.dwLowDateTime = static_cast<DWORD>(ticks);
  utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  FILETIME local{};
  SYSTEMTIME parts{};
  // If either conversion fails, every field is returned as zero.
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &parts)) {
    return LocalTime{};
  }
  return FromSystemTime(parts);
}

LocalTime ReadLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return FromSystemTime(now);
}

}  // namespace qvplatform
