/*
 * Records log events under a mutex; the constructor publishes this object as the process logger
 * and the destructor retires it, while Log appends each event and wakes any WaitFor caller.
 */
#include "tests/support/recording_logger.h"

#include <algorithm>
#include <chrono>

#include "util/logging/write_log.h"

namespace qvtest {

RecordingLogger::RecordingLogger() { qvutil::logimpl::PublishLogger(this); }

// A thread that is still logging (a client's receive thread on its way out)
// must not reach a destroyed recorder.
RecordingLogger::~RecordingLogger() { qvutil::logimpl::RetireLogger(); }

void RecordingLogger::Log(const qvutil::logimpl::LogEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  logged_.notify_all();
}

std::vector<qvutil::logimpl::LogEvent> RecordingLogger::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t RecordingLogger::Count(const std::wstring& detail) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                           [&](const auto& e) { return e.m_strDetail == detail; }));
}

bool RecordingLogger::WaitFor(const std::wstring& detail, unsigned timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked first, so an event logged before the call counts; false means none
  // arrived within timeout_ms.
  return logged_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const auto& e) { return e.m_strDetail == detail; });
  });
}

// Copies the first match into out; out is left untouched when nothing matches.
bool RecordingLogger::Find(const std::wstring& detail, qvutil::logimpl::LogEvent* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : events_) {
    if (e.m_strDetail == detail) {
      *out = e;
      return true;
    }
  }
  return false;
}

}  // namespace qvtest
