/*
 * Turns wall-clock milliseconds into local-time stamps of the form "YYYY-MM-DD hh:mm:ss.mmm".
 * Format converts to local time only when the second changes; otherwise it reuses the cached
 * 20-character prefix and writes just the three millisecond digits. A year outside 0..9999 goes
 * through the general formatter instead and marks the cache stale. FormatLogTime uses a throwaway
 * cache, so every call converts.
 */
#include "util/logging/time_stamp.h"

#include "platform/clock.h"
#include "util/text.h"

namespace qvutil {
namespace logimpl {
namespace {

// Writes `value` as exactly `width` zero-padded digits at `out`.
void PutDigits(int value, int width, wchar_t* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  }
}

// Rounds toward minus infinity: -1 ms gives quotient 0 and remainder -1, so second -1, and the
// millisecond part is then -1 + 1000 = 999.
int64_t FloorDiv(int64_t value, int64_t by) {
  const int64_t quotient = value / by;
  return (value % by < 0) ? quotient - 1 : quotient;
}

}  // namespace

void CTimeStampCache::Format(int64_t wallMs, std::wstring& out) {
  const int64_t second = FloorDiv(wallMs, 1000);
  if (!m_bValid || second != m_nSecond) {
    const qvplatform::LocalTime local = qvplatform::ToLocalTime(wallMs);
    if (local.year < 0 || local.year > 9999) {
      // Wider than four digits: the general formatter pads alike.
      std::wstring wide;
      FormatText(wide, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", local.year, local.month, local.day,
                 local.hour, local.minute, local.second, local.millisecond);
      out = wide;
      // Clearing validity makes the next call convert again instead of reusing a prefix written
      // for another second.
      m_bValid = false;
      return;
    }
    PutDigits(local.year, 4, m_szPrefix);
    m_szPrefix[4] = L'-';
    PutDigits(local.month, 2, m_szPrefix + 5);
    m_szPrefix[7] = L'-';
    PutDigits(local.day, 2, m_szPrefix + 8);
    m_szPrefix[10] = L' ';
    PutDigits(local.hour, 2, m_szPrefix + 11);
    m_szPrefix[13] = L':';
    PutDigits(local.minute, 2, m_szPrefix + 14);
    m_szPrefix[16] = L':';
    PutDigits(local.second, 2, m_szPrefix + 17);
    m_szPrefix[19] = L'.';
    m_nSecond = second;
    m_bValid = true;
  }
  out.resize(kLength);
  out.replace(0, kMillisecondAt, m_szPrefix, kMillisecondAt);
  // Floor division keeps this difference in 0..999, so three digits always suffice.
  PutDigits(static_cast<int>(wallMs - second * 1000), 3, &out[kMillisecondAt]);
}

std::wstring FormatLogTime(int64_t wallMs) {
  CTimeStampCache cache;
  std::wstring stamp;
  cache.Format(wallMs, stamp);
  return stamp;
}

}  // namespace logimpl
}  // namespace qvutil
