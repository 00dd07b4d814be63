#include "util/logging/thread_logger.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/module.h"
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
    StopWorker(qvplatform::kInfinite);
    m_thread.Stop();
  }
}

bool CThreadLogger::StopWorker(uint32_t milliseconds) {
  if (!m_thread.IsStillActive()) return true;
  m_thread.RequestStop();
  // A notification is not remembered, and the worker may be between its
  // test of the flag and its sleep: wake it again until it has ended.
  const uint32_t start = qvplatform::TickCount();
  for (;;) {
    m_monitor.Lock();
    m_monitor.Notify();
    m_monitor.Unlock();
    if (m_thread.WaitForEnd(kStopPollMs) == qvplatform::kWaitSignaled) return true;
    if (milliseconds != qvplatform::kInfinite && qvplatform::TickCount() - start >= milliseconds) {
      return false;
    }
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

// How long StopLogger waits for the worker: the bound, less a margin for the
// wake-up steps and for the log calls it waits out first.
constexpr uint32_t kStopWaitMs = kStopLoggerBoundMs - 2 * kStopPollMs - 100;

// Loggers whose worker had not ended when they were stopped. Never destroyed
// itself: a worker may outlive the program's static objects.
std::vector<CThreadLogger*>& AbandonedLoggers() {
  static auto* loggers = new std::vector<CThreadLogger*>();
  return *loggers;
}

// Destroys the abandoned loggers whose worker has ended since.
void DestroyFinishedLoggers() {
  std::vector<CThreadLogger*>& loggers = AbandonedLoggers();
  for (auto it = loggers.begin(); it != loggers.end();) {
    if ((*it)->WorkerRunning()) {
      ++it;
    } else {
      delete *it;
      it = loggers.erase(it);
    }
  }
}

}  // namespace

bool StartLogger(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(LoggerLifeMutex());
  DestroyFinishedLoggers();
  if (g_pThreadLogger.load(std::memory_order_acquire) != nullptr) return true;
  CThreadLogger* logger = new (std::nothrow) CThreadLogger(name, g_pfnMakeWriter);
  if (logger == nullptr) return false;
  g_pStartedLogger = logger;
  logimpl::PublishLogger(logger);
  return true;
}

void StopLogger() {
  std::lock_guard<std::mutex> guard(LoggerLifeMutex());
  DestroyFinishedLoggers();
  if (g_pStartedLogger == nullptr) return;
  if (g_pThreadLogger.load(std::memory_order_acquire) != g_pStartedLogger) return;
  logimpl::RetireLogger();
  CThreadLogger* logger = std::exchange(g_pStartedLogger, nullptr);
  if (logger->StopWorker(kStopWaitMs)) {
    delete logger;
    return;
  }
  // The worker is inside a write that the system holds up. Destroying the
  // logger now would pull its objects from under it, and the host may unload
  // the library as soon as this returns; so the code stays loaded and the
  // logger lives until its worker has ended.
  qvplatform::KeepModuleLoaded();
  try {
    AbandonedLoggers().push_back(logger);
  } catch (...) {
    // No memory to remember it: it is never destroyed, which is safe.
  }
}

namespace testing {

void SetLogWriterFactory(LogWriterFactory makeWriter) {
  std::lock_guard<std::mutex> guard(LoggerLifeMutex());
  g_pfnMakeWriter = makeWriter != nullptr ? makeWriter : &MakeFileLogWriter;
}

}  // namespace testing
}  // namespace qvutil
