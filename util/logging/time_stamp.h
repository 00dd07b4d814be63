// The time stamp of a log record: the local time of the log call as
// "YYYY-MM-DD hh:mm:ss.mmm".
#ifndef QVNT_UTIL_LOGGING_TIME_STAMP_H_
#define QVNT_UTIL_LOGGING_TIME_STAMP_H_

#include <cstdint>
#include <string>

namespace qvutil {
namespace logimpl {

// Formats wall-clock times (platform WallClockMs) as local time. The date
// and the time up to the second are converted and formatted only when the
// second changes; every other stamp costs its three millisecond digits. One
// cache belongs to one thread.
class CTimeStampCache {
 public:
  // Characters of a stamp; the millisecond digits start at kMillisecondAt.
  static constexpr size_t kLength = 23;
  static constexpr size_t kMillisecondAt = 20;

  CTimeStampCache() = default;
  CTimeStampCache(const CTimeStampCache&) = delete;
  CTimeStampCache& operator=(const CTimeStampCache&) = delete;

  // Replaces `out` with the stamp of `wallMs`; reuses its capacity.
  void Format(int64_t wallMs, std::wstring& out);

 private:
  bool m_bValid = false;
  int64_t m_nSecond = 0;                 // wall-clock second of m_szPrefix
  wchar_t m_szPrefix[kMillisecondAt]{};  // "YYYY-MM-DD hh:mm:ss."
};

// The stamp of `wallMs`, without a cache.
std::wstring FormatLogTime(int64_t wallMs);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_TIME_STAMP_H_
