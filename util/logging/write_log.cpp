#include "util/logging/write_log.h"

#include "platform/clock.h"
#include "util/logging/logger.h"
#include "util/text.h"

std::atomic<qvutil::logimpl::ILogger*> g_pThreadLogger{nullptr};

namespace qvutil {
namespace logimpl {

bool LoggingActive() { return g_pThreadLogger.load(std::memory_order_acquire) != nullptr; }

void WriteLog(const std::wstring& className, const std::wstring& functionName, int32_t level,
              const std::wstring& message) {
  ILogger* logger = g_pThreadLogger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  try {
    LogEvent event;
    event.m_strSubCategory = className;
    event.m_strSummary = functionName;
    event.m_strDetail = message;
    event.m_nLevel = level;
    event.m_nCategory = kLogCategoryNet;
    const qvplatform::LocalTime now = qvplatform::ReadLocalTime();
    FormatText(event.m_strTime, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", now.year, now.month,
               now.day, now.hour, now.minute, now.second, now.millisecond);
    logger->Log(event);
  } catch (...) {
    // A log call never disturbs its caller; the event is lost.
  }
}

}  // namespace logimpl
}  // namespace qvutil
