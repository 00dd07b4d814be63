#include "util/logging/thread_logger.h"

#include <mutex>
#include <new>

#include "platform/clock.h"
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
    m_thread.RequestStop();
    // A notification is not remembered, and the worker may be between its
    // test of the flag and its sleep: wake it again until it has ended.
    do {
      m_queue.Wake();
    } while (m_thread.WaitForEnd(kStopPollMs) != qvplatform::kWaitSignaled);
    m_thread.Stop();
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
