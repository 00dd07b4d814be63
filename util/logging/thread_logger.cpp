#include "util/logging/thread_logger.h"

#include <mutex>
#include <new>

#include "util/logging/logger_imps.h"
#include "util/logging/write_log.h"
#include "util/ref_ptr.h"

namespace qvutil {

using logimpl::CLoggerImps;
using logimpl::LogEvent;

namespace {

// How long the destroying thread waits for the worker between two wake-ups.
constexpr uint32_t kStopPollMs = 50;

}  // namespace

RefPtr<logimpl::ILogger> MakeFileLogWriter(const std::wstring& name) {
  return RefPtr<logimpl::ILogger>(new CLoggerImps(name));
}

CThreadLogger::CThreadLogger(const std::wstring& name, LogWriterFactory makeWriter)
    : m_strName(name), m_pfnMakeWriter(makeWriter) {
  m_thread.SigRun().connect(this, &CThreadLogger::ProcessQueue);
  if (m_thread.Create()) {
    m_thread.SetLowestPriority();
    m_thread.Resume();
  }
}

CThreadLogger::~CThreadLogger() {
  if (m_thread.IsStillActive()) {
    m_thread.RequestStop();
    // A notification is not remembered, and the worker may be between its
    // test of the flag and its sleep: wake it again until it has ended.
    do {
      m_monitor.Lock();
      m_monitor.Notify();
      m_monitor.Unlock();
    } while (m_thread.WaitForEnd(kStopPollMs) != qvplatform::kWaitSignaled);
    m_thread.Stop();
  }
}

void CThreadLogger::Log(const LogEvent& event) { Put(m_queue, m_monitor, event); }

void CThreadLogger::Configure(const logimpl::LoggerConfig&) {}

void CThreadLogger::ProcessQueue() {
  RefPtr<logimpl::ILogger> writer = m_pfnMakeWriter(m_strName);
  while (!m_thread.StopRequested()) {
    TakeResult<LogEvent> taken = Take(m_queue, m_monitor, m_thread.StopFlag());
    if (taken.stopped) break;
    if (!taken.item) continue;
    writer->Log(*taken.item);
  }
}

namespace {

// Serialises starting and stopping, so that two client objects constructed
// at once make one logger.
std::mutex& LoggerLifeMutex() {
  static std::mutex mutex;
  return mutex;
}

// The logger StartLogger made and StopLogger has not yet destroyed.
CThreadLogger* g_pStartedLogger = nullptr;
LogWriterFactory g_pfnMakeWriter = &MakeFileLogWriter;

}  // namespace

bool StartLogger(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(LoggerLifeMutex());
  if (g_pThreadLogger.load(std::memory_order_acquire) != nullptr) return true;
  CThreadLogger* logger = new (std::nothrow) CThreadLogger(name, g_pfnMakeWriter);
  if (logger == nullptr) return false;
  g_pStartedLogger = logger;
  logimpl::PublishLogger(logger);
  return true;
}

void StopLogger() {
  std::lock_guard<std::mutex> guard(LoggerLifeMutex());
  if (g_pStartedLogger == nullptr) return;
  if (g_pThreadLogger.load(std::memory_order_acquire) != g_pStartedLogger) return;
  logimpl::RetireLogger();
  delete g_pStartedLogger;
  g_pStartedLogger = nullptr;
}

namespace testing {

void SetLogWriterFactory(LogWriterFactory makeWriter) {
  std::lock_guard<std::mutex> guard(LoggerLifeMutex());
  g_pfnMakeWriter = makeWriter != nullptr ? makeWriter : &MakeFileLogWriter;
}

}  // namespace testing
}  // namespace qvutil
