#include "util/logging/thread_logger.h"

#include <new>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "util/logging/dropped_records.h"
#include "util/logging/logger_imps.h"
#include "util/logging/time_stamp.h"
#include "util/logging/utf16_bytes.h"
#include "util/logging/write_log.h"
#include "util/ref_ptr.h"

namespace qvutil {

using logimpl::CLoggerImps;
using logimpl::LogEvent;
using logimpl::LogEventView;
using logimpl::QueuedRecord;

namespace {

// How long the destroying thread waits for the worker between two wake-ups.
constexpr uint32_t kStopPollMs = 50;

// Turns a queued record into `event`, reusing the event's strings.
void Unpack(const QueuedRecord& record, logimpl::CTimeStampCache& stamps, LogEvent& event) {
  if (record.hasTimeText) {
    logimpl::AssignFromUtf16(record.text[0], record.length[0], event.m_strTime);
  } else {
    stamps.Format(record.wallMs, event.m_strTime);
  }
  event.m_nLevel = record.level;
  event.m_nCategory = record.category;
  logimpl::AssignFromUtf16(record.text[1], record.length[1], event.m_strSubCategory);
  logimpl::AssignFromUtf16(record.text[2], record.length[2], event.m_strSummary);
  logimpl::AssignFromUtf16(record.text[3], record.length[3], event.m_strDetail);
}

// Writes the record that reports `dropped` lost records.
void ReportDropped(logimpl::ILogger& writer, uint32_t dropped, logimpl::CTimeStampCache& stamps) {
  LogEvent event;
  stamps.Format(qvplatform::WallClockMs(), event.m_strTime);
  event.m_nLevel = logimpl::kLogWarning;
  event.m_nCategory = logimpl::kLogCategoryNet;
  event.m_strSubCategory = L"CThreadLogger";
  event.m_strSummary = L"ProcessQueue";
  event.m_strDetail = std::to_wstring(dropped) + L" log records were dropped";
  writer.Log(event);
}

}  // namespace

RefPtr<logimpl::ILogger> MakeFileLogWriter(const std::wstring& name) {
  return RefPtr<logimpl::ILogger>(new CLoggerImps(name));
}

CThreadLogger::CThreadLogger(const std::wstring& name, LogWriterFactory makeWriter)
    : m_strName(name),
      m_pfnMakeWriter(makeWriter),
      m_nDroppedAtStart(logimpl::DroppedRecordCount()) {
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
    m_queue.Wake();
    if (m_thread.WaitForEnd(kStopPollMs) == qvplatform::kWaitSignaled) return true;
    if (milliseconds != qvplatform::kInfinite && qvplatform::TickCount() - start >= milliseconds) {
      return false;
    }
  }
}

void CThreadLogger::Log(const LogEvent& event) {
  LogEventView view;
  view.level = event.m_nLevel;
  view.category = event.m_nCategory;
  view.subCategory = event.m_strSubCategory;
  view.summary = event.m_strSummary;
  view.detail = event.m_strDetail;
  const std::wstring_view time = event.m_strTime;
  m_queue.Push(view, &time);
}

void CThreadLogger::LogView(const LogEventView& view) { m_queue.Push(view); }

void CThreadLogger::Configure(const logimpl::LoggerConfig&) {}

void CThreadLogger::ProcessQueue() {
  RefPtr<logimpl::ILogger> writer = m_pfnMakeWriter(m_strName);
  // Reused for every record, so that the worker's strings stop growing.
  LogEvent event;
  logimpl::CTimeStampCache stamps;
  uint32_t reported = m_nDroppedAtStart;
  QueuedRecord record;
  while (!m_thread.StopRequested()) {
    if (!m_queue.Front(&record)) {
      // Run empty: everything taken so far goes to the files now.
      writer->Flush();
      m_queue.WaitForRecord(m_thread.StopFlag());
      continue;
    }
    const uint32_t dropped = logimpl::DroppedRecordCount();
    if (dropped != reported) {
      ReportDropped(*writer, dropped - reported, stamps);
      reported = dropped;
    }
    Unpack(record, stamps, event);
    m_queue.PopFront();
    writer->Log(event);
  }
}

namespace {

// Serialises starting and stopping, so that two client objects constructed
// at once make one logger. Made on first use and never destroyed, since a
// client object may be released from a static destructor after this file's
// statics are gone. When the system cannot make it, no logger is ever
// started, so none needs stopping either.
qvplatform::RecursiveLock* LoggerLifeLock() {
  static qvplatform::RecursiveLock* const lock = [] {
    auto* made = new (std::nothrow) qvplatform::RecursiveLock();
    if (made != nullptr && !made->ok()) {
      delete made;
      made = nullptr;
    }
    return made;
  }();
  return lock;
}

// The logger StartLogger made and StopLogger has not yet destroyed.
CThreadLogger* g_pStartedLogger = nullptr;
LogWriterFactory g_pfnMakeWriter = &MakeFileLogWriter;

// How long StopLogger waits for the worker: half the bound, leaving the rest
// for the last wake-up step, the log calls it waits out first, and a thread
// that a busy machine wakes late.
constexpr uint32_t kStopWaitMs = kStopLoggerBoundMs / 2;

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
  if (LoggerLifeLock() == nullptr) return false;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
  DestroyFinishedLoggers();
  if (g_pThreadLogger.load(std::memory_order_acquire) != nullptr) return true;
  CThreadLogger* logger = new (std::nothrow) CThreadLogger(name, g_pfnMakeWriter);
  if (logger == nullptr) return false;
  g_pStartedLogger = logger;
  logimpl::PublishLogger(logger);
  return true;
}

void StopLogger() {
  if (LoggerLifeLock() == nullptr) return;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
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
  if (LoggerLifeLock() == nullptr) return;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
  g_pfnMakeWriter = makeWriter != nullptr ? makeWriter : &MakeFileLogWriter;
}

}  // namespace testing
}  // namespace qvutil
