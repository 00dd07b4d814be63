// A logger for tests: publishes itself as the process's logger and records
// every event it is given.
#ifndef QVNT_TESTS_SUPPORT_RECORDING_LOGGER_H_
#define QVNT_TESTS_SUPPORT_RECORDING_LOGGER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "util/logging/logger.h"

namespace qvtest {

class RecordingLogger : public qvutil::logimpl::ILogger {
 public:
  // Installs itself in g_pThreadLogger; the destructor takes it out again.
  RecordingLogger();
  ~RecordingLogger() override;

  void Log(const qvutil::logimpl::LogEvent& event) override;
  void Configure(const qvutil::logimpl::LoggerConfig&) override {}

  std::vector<qvutil::logimpl::LogEvent> Events() const;
  // Events whose message equals `detail`.
  size_t Count(const std::wstring& detail) const;
  // Waits until an event with this message has been logged.
  bool WaitFor(const std::wstring& detail, unsigned timeout_ms) const;
  // The first event with this message, or null.
  bool Find(const std::wstring& detail, qvutil::logimpl::LogEvent* out) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::vector<qvutil::logimpl::LogEvent> events_;
};

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_RECORDING_LOGGER_H_
