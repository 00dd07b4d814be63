// WriteLog: the one log call of the library.
#ifndef QVNT_UTIL_LOGGING_WRITE_LOG_H_
#define QVNT_UTIL_LOGGING_WRITE_LOG_H_

#include <cstdint>
#include <string_view>

#include "util/logging/logger.h"

namespace qvutil {
namespace logimpl {

// The part of WriteLog that runs while a logger is published.
void WriteLogToLogger(std::wstring_view className, std::wstring_view functionName, int32_t level,
                      std::wstring_view message) noexcept;

// Hands one event (category Net, the local time of the call) to the running
// logger. While no logger runs it costs one pointer test: nothing is read,
// copied or allocated. With the process's logger running it allocates
// nothing either: the texts are copied into the logger's queue (longer ones
// cut, see CLogQueue) and the time is formatted by the logger's worker.
// Safe on any thread. Never throws: an event that cannot be queued is
// dropped.
inline void WriteLog(std::wstring_view className, std::wstring_view functionName, int32_t level,
                     std::wstring_view message) {
  if (g_pThreadLogger.load(std::memory_order_relaxed) == nullptr) return;
  WriteLogToLogger(className, functionName, level, message);
}

// Whether a logger runs now; lets callers skip building a message nobody
// will read.
inline bool LoggingActive() { return g_pThreadLogger.load(std::memory_order_acquire) != nullptr; }

// Publishes `logger` in g_pThreadLogger, where log calls find it.
void PublishLogger(ILogger* logger);

// Clears g_pThreadLogger and returns once every log call that may have found
// the old logger has left it; the caller may then destroy that logger while
// other threads go on logging (their calls find no logger). Returns the old
// logger, or null.
ILogger* RetireLogger();

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_WRITE_LOG_H_
