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
};

}  // namespace logimpl
}  // namespace qvutil

// The process's running logger; null while logging is off.
extern std::atomic<qvutil::logimpl::ILogger*> g_pThreadLogger;

#endif  // QVNT_UTIL_LOGGING_LOGGER_H_
