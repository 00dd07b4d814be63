// ILogger: the logging interface, and the process-wide logger pointer.
#ifndef QVNT_UTIL_LOGGING_LOGGER_H_
#define QVNT_UTIL_LOGGING_LOGGER_H_

#include <atomic>

#include "util/logging/log_event.h"

namespace qvutil {
namespace logimpl {

struct LoggerConfig;

class ILogger {
 public:
  virtual ~ILogger() = default;
  // Accepts one event; the callee copies what it keeps. May be called on
  // any thread at any time while the logger is published.
  virtual void Log(const LogEvent& event) = 0;
  // Applies a logger configuration.
  virtual void Configure(const LoggerConfig& settings) = 0;
  // Accepts one log call without making the caller build a LogEvent; the
  // callee copies what it keeps. The default builds the LogEvent and calls
  // Log; the asynchronous logger copies the texts into its queue instead, so
  // that a log call allocates nothing.
  virtual void LogView(const LogEventView& view) { Log(ToLogEvent(view)); }
  // Hands everything accepted so far to the operating system. Writers that
  // gather records call it when they run out of work; the default has
  // nothing to do.
  virtual void Flush() {}
};

}  // namespace logimpl
}  // namespace qvutil

// The process's running logger; null while logging is off.
extern std::atomic<qvutil::logimpl::ILogger*> g_pThreadLogger;

#endif  // QVNT_UTIL_LOGGING_LOGGER_H_
