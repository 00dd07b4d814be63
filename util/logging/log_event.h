// LogEvent: one log record on its way from a log call to the log files.
#ifndef QVNT_UTIL_LOGGING_LOG_EVENT_H_
#define QVNT_UTIL_LOGGING_LOG_EVENT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qvutil {
namespace logimpl {

// Level bits. Any other value travels unchanged and is written as
// "Error level".
enum LogLevel : int32_t {
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarning = 4,
  kLogError = 8,
  kLogFatal = 16,
};

// Categories; each has a log file of its own. The transport logs under Net.
enum LogCategory : int32_t {
  kLogCategoryUI = 0,
  kLogCategoryLogicBiz = 1,
  kLogCategoryNet = 2,
  kLogCategoryFatal = 3,
  kLogCategoryLogin = 4,
  kLogCategoryFileShare = 5,
};

// A plain value: copied member by member, owned by whoever holds the copy.
struct LogEvent {
  std::wstring m_strTime;  // local time of the call, "YYYY-MM-DD hh:mm:ss.mmm"
  int32_t m_nLevel = 0;
  int32_t m_nCategory = 0;
  std::wstring m_strSubCategory;  // the reporting class
  std::wstring m_strSummary;      // the reporting function
  std::wstring m_strDetail;       // the message
  // For the logger's own "N log records were dropped" record: N. A writer
  // that loses this record adds N back to the dropped count (it is not a
  // dropped record itself), so that the next such record reports them.
  // 0 for every other record, which counts as one dropped record when lost.
  uint32_t m_nReportsDropped = 0;
};

// One log call as the caller hands it over: the texts still in the caller's
// memory and the time still a number (platform WallClockMs). A logger copies
// what it keeps before the call returns.
struct LogEventView {
  int64_t wallMs = 0;  // when the call was made
  int32_t level = 0;
  int32_t category = 0;
  std::wstring_view subCategory;
  std::wstring_view summary;
  std::wstring_view detail;
};

// The event a view stands for, with the time formatted as in m_strTime.
LogEvent ToLogEvent(const LogEventView& view);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LOG_EVENT_H_
