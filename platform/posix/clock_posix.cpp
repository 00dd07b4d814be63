/*
 * Reads the monotonic and real-time clocks: tick counts are monotonic milliseconds cut to 32 bits,
 * and wall-clock milliseconds are split into local calendar fields through localtime_r and FromTm.
 */
#include <time.h>

#include "platform/clock.h"

namespace qvplatform {
namespace {

uint32_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Example: tv_sec 5 and tv_nsec 250000000 give 5250 ms; the 32-bit result wraps about every 49.7
  // days.
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Truncation is the contract: callers take 32-bit differences.
  return static_cast<uint32_t>(ms);
}

LocalTime FromTm(const tm& local, int millisecond) {
  LocalTime result{};
  // tm counts years from 1900 and months from 0; both are shifted to calendar numbering.
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  result.millisecond = millisecond;
  return result;
}

}  // namespace

uint32_t TickCount() { return MonotonicMilliseconds(); }

uint32_t MultimediaTime() { return MonotonicMilliseconds(); }

int64_t WallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

LocalTime ToLocalTime(int64_t wall_ms) {
  // Floor division, so that a time before 1970 keeps a millisecond in 0..999.
  int64_t seconds = wall_ms / 1000;
  int64_t millisecond = wall_ms % 1000;
  // Example: -1500 truncates to -1 s and -500 ms, corrected here to -2 s and 500 ms.
  if (millisecond < 0) {
    millisecond += 1000;
    seconds -= 1;
  }
  tm local{};
  const time_t whole = static_cast<time_t>(seconds);
  localtime_r(&whole, &local);
  return FromTm(local, static_cast<int>(millisecond));
}

LocalTime ReadLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  // One clock reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  return FromTm(local, static_cast<int>(now.tv_nsec / 1000000));
}

}  // namespace qvplatform
