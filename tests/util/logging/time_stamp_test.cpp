/*
 * Checks that a reused CTimeStampCache produces, for each time in a deliberately jumbled sequence,
 * exactly the text that formatting the local time from scratch gives, at the fixed length kLength.
 * Expected is the cache-free reference: milliseconds to LocalTime fields, then one FormatText
 * call. A second test checks that converting WallClockMs through ToLocalTime agrees with
 * ReadLocalTime.
 */
#include "util/logging/time_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/clock.h"
#include "util/text.h"

namespace qvutil {
namespace logimpl {
namespace {

// Builds "YYYY-MM-DD hh:mm:ss.mmm" from the local-time fields, so base + 5 ends in ".005" and 0
// gives the epoch in the machine's time zone.
std::wstring Expected(int64_t wallMs) {
  const qvplatform::LocalTime t = qvplatform::ToLocalTime(wallMs);
  std::wstring text;
  FormatText(text, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
             t.second, t.millisecond);
  return text;
}

// One cache through a sequence of times: the same second, the next one, a
// jump back, a new day; every stamp equals the one formatted from scratch.
TEST(CTimeStampCache, EveryStampEqualsTheLocalTimeFormattedAfresh) {
  const int64_t base = 1709647629000;  // 2024-03-05 14:07:09 UTC
  // Each entry follows a different kind of predecessor: same second (base+5 to base+42), exactly
  // one second on (base+999 to base+1000), backwards (to base-1 and to 0), a day ahead, and back
  // to an earlier value. Any state the cache keeps from the previous call is exercised on each
  // change.
  const int64_t kTimes[] = {base + 5,    base + 42, base + 999,      base + 1000,
                            base + 1005, base - 1,  base + 86400000, 0,
                            base + 5,    999,       base + 60000,    base + 3600005};
  CTimeStampCache cache;
  // The leftover text is longer than a stamp, so a Format that writes over the string without
  // resizing it would fail the size check below.
  std::wstring stamp = L"left over from an earlier record, longer than a stamp";
  for (const int64_t t : kTimes) {
    cache.Format(t, stamp);
    EXPECT_EQ(stamp, Expected(t)) << t;
    EXPECT_EQ(stamp.size(), CTimeStampCache::kLength);
  }
  // The free function must match the reference too, not only the cache.
  EXPECT_EQ(FormatLogTime(base + 5), Expected(base + 5));
  // Offset 19 skips the date, the space and the time; milliseconds are zero-padded to three
  // digits.
  EXPECT_EQ(Expected(base + 5).substr(19), L".005");
}

// Packs the fields from year down to millisecond into a tuple, so tuple comparison orders two
// local times chronologically.
auto Key(const qvplatform::LocalTime& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

TEST(CTimeStampCache, TheWallClockReadsAsTheLocalTime) {
  // The three reads happen in this order, so the converted wall-clock time must fall between the
  // two direct local-time reads.
  const qvplatform::LocalTime before = qvplatform::ReadLocalTime();
  const qvplatform::LocalTime wall = qvplatform::ToLocalTime(qvplatform::WallClockMs());
  const qvplatform::LocalTime after = qvplatform::ReadLocalTime();
  EXPECT_LE(Key(before), Key(wall));
  EXPECT_LE(Key(wall), Key(after));
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
