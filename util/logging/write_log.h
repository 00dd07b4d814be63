// WriteLog: the one log call of the library.
#ifndef QVNT_UTIL_LOGGING_WRITE_LOG_H_
#define QVNT_UTIL_LOGGING_WRITE_LOG_H_

#include <cstdint>
#include <string>

namespace qvutil {
namespace logimpl {

// Hands one event (category Net, the local time of the call) to the running
// logger; does nothing, and allocates nothing, while no logger runs.
// Safe on any thread. Never throws: an event that cannot be built is dropped.
void WriteLog(const std::wstring& className, const std::wstring& functionName, int32_t level,
              const std::wstring& message);

// Whether a logger runs now; lets callers skip building a message nobody
// will read.
bool LoggingActive();

class ILogger;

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
