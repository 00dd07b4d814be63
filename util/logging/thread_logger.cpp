#include "util/logging/thread_logger.h"

#include <atomic>
#include <new>
#include <utility>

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
  event.m_nReportsDropped = dropped;
  writer.Log(event);
}

}  // namespace

RefPtr<logimpl::ILogger> MakeFileLogWriter(const std::wstring& name) {
  return RefPtr<logimpl::ILogger>(new CLoggerImps(name));
}

CThreadLogger::CThreadLogger(const std::wstring& name, LogWriterFactory makeWriter)
    : m_strName(name),
      m_pfnMakeWriter(makeWriter),
      m_nDroppedAtStart(logimpl::ReportableDropCount()) {
  m_thread.SigRun().connect(this, &CThreadLogger::ProcessQueue);
  if (m_thread.Create()) {
    m_thread.SetLowestPriority();
    m_thread.Resume();
  }
}

CThreadLogger::~CThreadLogger() {
  if (m_thread.IsStillActive()) {
    StopWorker(qvplatform::kInfinite, 0);
    m_thread.Stop();
  }
}

bool CThreadLogger::WaitForWorker(uint32_t milliseconds) {
  // A notification is not remembered, and the worker may be between its
  // test of the flags and its sleep: wake it again until it has ended.
  const uint32_t start = qvplatform::TickCount();
  for (;;) {
    m_queue.Wake();
    if (m_thread.WaitForEnd(kStopPollMs) == qvplatform::kWaitSignaled) return true;
    if (milliseconds != qvplatform::kInfinite && qvplatform::TickCount() - start >= milliseconds) {
      return false;
    }
  }
}

bool CThreadLogger::StopWorker(uint32_t drainMs, uint32_t giveUpMs) {
  if (!m_thread.IsStillActive()) return true;
  m_thread.RequestStop();
  if (WaitForWorker(drainMs)) return true;
  m_bGiveUp.store(true, std::memory_order_release);
  return WaitForWorker(giveUpMs);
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
  // Drops up to `reported` have been offered to the writer in a Warning; a
  // Warning the writer loses adds its count back to the dropped count.
  uint32_t reported = m_nDroppedAtStart;
  bool warned = false;
  uint32_t warnedAt = 0;
  QueuedRecord record;
  for (;;) {
    if (m_bGiveUp.load(std::memory_order_acquire)) {
      // Out of time while stopping: what is still queued is dropped, counted.
      while (m_queue.Front(&record)) {
        m_queue.PopFront();
        logimpl::CountDroppedRecords();
      }
      return;  // the writer, destroyed now, writes or counts what it holds
    }
    if (!m_queue.Front(&record)) {
      // Run empty: everything taken so far goes to the files now. Once the
      // stop is asked for, nobody queues any more: the queue is drained.
      if (m_thread.StopRequested()) break;
      writer->Flush();
      m_queue.WaitForRecord(m_thread.StopFlag());
      continue;
    }
    // At most one Warning a second: a flood of drops does not flood the file
    // with reports of them; the counts in between add up.
    const uint32_t dropped = logimpl::ReportableDropCount();
    if (dropped != reported &&
        (!warned || qvplatform::TickCount() - warnedAt >= kDropReportIntervalMs)) {
      ReportDropped(*writer, dropped - reported, stamps);
      reported = dropped;
      warned = true;
      warnedAt = qvplatform::TickCount();
    }
    Unpack(record, stamps, event);
    m_queue.PopFront();
    writer->Log(event);
  }
  // Drained: the drops not yet reported, whatever the rate, so that the
  // counts of a run add up to what it lost.
  const uint32_t dropped = logimpl::ReportableDropCount();
  if (dropped != reported) ReportDropped(*writer, dropped - reported, stamps);
  writer->Flush();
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
// Whether StartLogger has ever been called: until then StopLogger has
// nothing to stop and does not make the lock (an allocation) either, so
// that a host without logging allocates nothing when it releases a client.
std::atomic<bool> g_bStartAsked{false};
LogWriterFactory g_pfnMakeWriter = &MakeFileLogWriter;

// How long StopLogger lets the worker write what is queued, and then how
// long it waits for a worker told to drop the rest (one that is only slow
// ends at once; one held up inside a write does not). Together well under
// the bound, leaving room for the log calls it waits out first and for a
// thread that a busy machine wakes late.
constexpr uint32_t kDrainMs = 400;
constexpr uint32_t kGiveUpMs = 150;
static_assert(kDrainMs + kGiveUpMs < kStopLoggerBoundMs * 2 / 3, "the stop stays bounded");

// The logger whose worker had not ended when it was stopped; at most one,
// since no logger starts while it is there. Kept in a plain pointer so that
// stopping allocates nothing.
CThreadLogger* g_pStuckLogger = nullptr;
uint32_t g_nRefusedStarts = 0;

// Destroys the stuck logger once its worker has ended. True when none is
// left.
bool NoStuckLogger() {
  if (g_pStuckLogger == nullptr) return true;
  if (g_pStuckLogger->WorkerRunning()) return false;
  delete std::exchange(g_pStuckLogger, nullptr);
  return true;
}

}  // namespace

bool StartLogger(const std::wstring& name) {
  g_bStartAsked.store(true);
  if (LoggerLifeLock() == nullptr) return false;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
  if (g_pThreadLogger.load(std::memory_order_acquire) != nullptr) return true;
  if (!NoStuckLogger()) {
    // The last logger's worker is still held up by its file system: a second
    // writer would only hang on the same disk and hold another queue. This
    // start is refused; a start after that worker has ended succeeds.
    ++g_nRefusedStarts;
    return false;
  }
  CThreadLogger* logger = new (std::nothrow) CThreadLogger(name, g_pfnMakeWriter);
  if (logger == nullptr) return false;
  g_pStartedLogger = logger;
  logimpl::PublishLogger(logger);
  return true;
}

void StopLogger() {
  if (!g_bStartAsked.load()) return;
  if (LoggerLifeLock() == nullptr) return;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
  NoStuckLogger();
  if (g_pStartedLogger == nullptr) return;
  if (g_pThreadLogger.load(std::memory_order_acquire) != g_pStartedLogger) return;
  logimpl::RetireLogger();
  CThreadLogger* logger = std::exchange(g_pStartedLogger, nullptr);
  if (logger->StopWorker(kDrainMs, kGiveUpMs)) {
    delete logger;
    return;
  }
  // The worker is inside a write that the system holds up. Destroying the
  // logger now would pull its objects from under it, and the host may unload
  // the library as soon as this returns; so the code stays loaded and the
  // logger lives until its worker has ended. No other logger can be stuck
  // (none starts while one is); were one, this one would simply never be
  // destroyed, which is safe.
  qvplatform::KeepModuleLoaded();
  if (g_pStuckLogger == nullptr) g_pStuckLogger = logger;
}

uint32_t RefusedLoggerStarts() {
  if (LoggerLifeLock() == nullptr) return 0;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
  return g_nRefusedStarts;
}

namespace testing {

void SetLogWriterFactory(LogWriterFactory makeWriter) {
  if (LoggerLifeLock() == nullptr) return;
  qvplatform::ScopedLock guard(*LoggerLifeLock());
  g_pfnMakeWriter = makeWriter != nullptr ? makeWriter : &MakeFileLogWriter;
}

}  // namespace testing
}  // namespace qvutil
