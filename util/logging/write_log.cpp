#include "util/logging/write_log.h"

#include <thread>

#include "platform/clock.h"
#include "util/logging/logger.h"
#include "util/text.h"

std::atomic<qvutil::logimpl::ILogger*> g_pThreadLogger{nullptr};

namespace qvutil {
namespace logimpl {

namespace {

// Log calls that may be using the published logger right now. A call counts
// itself before it reads the pointer again, and RetireLogger clears the
// pointer before it reads the count; both sequentially consistent, so a call
// that finds the logger is always seen by RetireLogger.
std::atomic<int32_t> g_nCallsInFlight{0};

class InFlight {
 public:
  InFlight() { g_nCallsInFlight.fetch_add(1, std::memory_order_seq_cst); }
  ~InFlight() { g_nCallsInFlight.fetch_sub(1, std::memory_order_seq_cst); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

}  // namespace

bool LoggingActive() { return g_pThreadLogger.load(std::memory_order_acquire) != nullptr; }

void PublishLogger(ILogger* logger) { g_pThreadLogger.store(logger, std::memory_order_seq_cst); }

ILogger* RetireLogger() {
  ILogger* old = g_pThreadLogger.exchange(nullptr, std::memory_order_seq_cst);
  // Calls that start from now on find no logger before they count
  // themselves, so the count drains.
  while (g_nCallsInFlight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  return old;
}

void WriteLog(const std::wstring& className, const std::wstring& functionName, int32_t level,
              const std::wstring& message) {
  // No logger: nothing counted, nothing allocated.
  if (g_pThreadLogger.load(std::memory_order_acquire) == nullptr) return;
  InFlight counted;
  ILogger* logger = g_pThreadLogger.load(std::memory_order_seq_cst);
  if (logger == nullptr) return;
  try {
    LogEvent event;
    event.m_strSubCategory = className;
    event.m_strSummary = functionName;
    event.m_strDetail = message;
    event.m_nLevel = level;
    event.m_nCategory = kLogCategoryNet;
    const qvplatform::LocalTime now = qvplatform::ReadLocalTime();
    FormatText(event.m_strTime, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", now.year, now.month, now.day,
               now.hour, now.minute, now.second, now.millisecond);
    logger->Log(event);
  } catch (...) {
    // A log call never disturbs its caller; the event is lost.
  }
}

}  // namespace logimpl
}  // namespace qvutil
