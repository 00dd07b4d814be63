// Waiting helpers for tests that run real threads. Deadlines are generous:
// they only turn a hang into a failure and never decide a passing run.
#ifndef QVNT_TESTS_UTIL_THREADS_WAIT_UTIL_H_
#define QVNT_TESTS_UTIL_THREADS_WAIT_UTIL_H_

#include <chrono>
#include <thread>

namespace qvtest {

// How long a test waits for something that must happen.
constexpr std::chrono::milliseconds kHangDeadline{20000};
// How long a test watches for something that must not happen. Long enough for
// a runnable thread to be scheduled on a loaded machine; a wrong result only
// shows up when the thread did run, so a short value never makes a test fail
// spuriously, it only weakens the check.
constexpr std::chrono::milliseconds kQuietPeriod{300};

// Polls `done` until it returns true or the deadline passes; returns its last
// result.
template <class Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds deadline = kHangDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qvtest

#endif  // QVNT_TESTS_UTIL_THREADS_WAIT_UTIL_H_
