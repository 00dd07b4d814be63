// Clocks.
#ifndef QVNT_PLATFORM_CLOCK_H_
#define QVNT_PLATFORM_CLOCK_H_

#include <cstdint>

namespace qvplatform {

// Milliseconds since an arbitrary start, from a monotonic clock, truncated to
// 32 bits: the value wraps to 0 after 4294967295 (about every 49.7 days), so
// elapsed times are computed as unsigned or signed 32-bit differences
// (GetTickCount).
uint32_t TickCount();

// The multimedia millisecond clock (timeGetTime): same shape as TickCount,
// possibly finer grained.
uint32_t MultimediaTime();

// Local wall-clock time with milliseconds (GetLocalTime).
struct LocalTime {
  int year;         // four digits
  int month;        // 1 to 12
  int day;          // 1 to 31
  int hour;         // 0 to 23
  int minute;       // 0 to 59
  int second;       // 0 to 59 (60 in a leap second where the platform has one)
  int millisecond;  // 0 to 999
};
LocalTime ReadLocalTime();

// Wall-clock time as milliseconds since 1970-01-01 00:00:00 UTC. Cheap enough
// to read on every log call; ToLocalTime turns it into the time ReadLocalTime
// would have given at that moment.
int64_t WallClockMs();
// The local time of a WallClockMs() value, by the time-zone rules in force
// now (as GetLocalTime applies them).
LocalTime ToLocalTime(int64_t wall_ms);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_CLOCK_H_
