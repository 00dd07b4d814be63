// CThreadLogger: the process's asynchronous logger, and starting and stopping
// it.
//
// Log copies the event into a bounded queue (CLogQueue) and returns; a worker
// thread of the lowest priority takes the events out one at a time and hands
// each to a CLoggerImps, which it builds when it starts and destroys when it
// ends, and lets it write what it gathered whenever the queue runs empty. So
// no thread that logs ever waits for a file, and a log call allocates
// nothing. An event that finds the queue full is dropped and counted; before
// the next event it writes, the worker writes one Warning record saying how
// many were dropped since the last such Warning (at most one a second; the
// counts in between add up). A stop lets the worker write what is queued
// before it ends.
#ifndef QVNT_UTIL_LOGGING_THREAD_LOGGER_H_
#define QVNT_UTIL_LOGGING_THREAD_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "util/logging/log_event.h"
#include "util/logging/log_queue.h"
#include "util/logging/logger.h"
#include "util/ref_ptr.h"
#include "util/threads/sigslot.h"
#include "util/threads/thread_impl.h"

namespace qvutil {

// Makes the writer that the worker hands every event to. Called on the worker
// thread when it starts; the writer is destroyed there when it ends.
using LogWriterFactory = RefPtr<logimpl::ILogger> (*)(const std::wstring& name);

// The writer of log files, configured from log.ini: a CLoggerImps.
RefPtr<logimpl::ILogger> MakeFileLogWriter(const std::wstring& name);

class CThreadLogger : public logimpl::ILogger,
                      public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // Starts the worker (suspended, lowered, resumed). When the worker cannot
  // be created the logger still exists: it queues and never writes. A
  // monitor that cannot be made raises QvError.
  explicit CThreadLogger(const std::wstring& name,
                         LogWriterFactory makeWriter = &MakeFileLogWriter);
  // Stops the worker once it has written every queued event. Waits for the
  // worker for as long as that takes.
  ~CThreadLogger() override;

  // Asks the worker to write what is queued and end, and waits up to about
  // `drainMs` for it. When it has not ended by then, tells it to drop (and
  // count) what it has not taken yet, and waits up to about `giveUpMs` more.
  // True when it has ended (or never ran): destruction is then quick. False
  // when it still runs (held up inside a write); it goes on using this
  // logger until it ends. Log calls must have stopped (RetireLogger) before.
  bool StopWorker(uint32_t drainMs, uint32_t giveUpMs);

  // The least time between two "N log records were dropped" Warnings.
  static constexpr uint32_t kDropReportIntervalMs = 1000;

  CThreadLogger(const CThreadLogger&) = delete;
  CThreadLogger& operator=(const CThreadLogger&) = delete;

  // Queues a copy of the event, its time text included.
  void Log(const logimpl::LogEvent& event) override;
  // Queues a copy of the call; the worker formats its time.
  void LogView(const logimpl::LogEventView& view) override;
  // Nothing to configure: the writer configures itself from log.ini.
  void Configure(const logimpl::LoggerConfig& settings) override;

  // Whether the worker thread exists and has not ended.
  bool WorkerRunning() const { return m_thread.IsStillActive(); }
  // Whether the worker has taken every event queued so far.
  bool QueueEmpty() const { return m_queue.Empty(); }

 private:
  // The worker's body.
  void ProcessQueue();
  // Waits up to about `milliseconds` for the worker to end, waking it.
  bool WaitForWorker(uint32_t milliseconds);

  logimpl::CLogQueue m_queue;
  CBinderThread m_thread;
  std::wstring m_strName;
  LogWriterFactory m_pfnMakeWriter;
  // The dropped-record count when this logger started: what was dropped
  // before is not this logger's to report.
  const uint32_t m_nDroppedAtStart;
  // Set when a stop runs out of time: the worker drops what is still queued.
  std::atomic<bool> m_bGiveUp{false};
};

// Makes the process's logger, named `name`, and publishes it in
// g_pThreadLogger; true at once, changing nothing, when a logger is already
// published. False when there is no memory for the logger, and while the
// worker of a stopped logger is still held up (see StopLogger): no second
// writer starts on a disk that holds the first (RefusedLoggerStarts counts
// these). An error raised while it is built propagates and nothing is
// published. Safe on any thread: two threads starting at once make one
// logger.
bool StartLogger(const std::wstring& name);

// Unpublishes the logger that StartLogger made, waits until no log call can
// still be using it, lets its worker write what is queued, and destroys it.
// Does nothing when StartLogger's logger is not the published one (no
// logger, or one published by other means). Returns within
// kStopLoggerBoundMs: what the worker has not written by then is dropped and
// counted, and a worker held up by a file system that does not answer is
// left to finish the write in hand; the library's code then stays loaded for
// the rest of the process, and that logger (the only one: no logger starts
// meanwhile) is destroyed by a later StartLogger or StopLogger once its
// worker has ended. Allocates nothing and never throws.
void StopLogger();
constexpr uint32_t kStopLoggerBoundMs = 1000;

// Logger starts refused because a stopped logger's worker was still held up.
uint32_t RefusedLoggerStarts();

namespace testing {
// The writer factory of the loggers StartLogger makes from now on; null
// restores MakeFileLogWriter.
void SetLogWriterFactory(LogWriterFactory makeWriter);
}  // namespace testing

}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_THREAD_LOGGER_H_
