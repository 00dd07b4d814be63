// LogEvent: one log record on its way from a log call to the log files.
#ifndef QVNT_UTIL_LOGGING_LOG_EVENT_H_
#define QVNT_UTIL_LOGGING_LOG_EVENT_H_

#include <cstdint>
#include <string>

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
};

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LOG_EVENT_H_
