#include "platform/thread_fault.h"

#include <mutex>

#include "platform/thread.h"

namespace qvplatform {
namespace {

// Starts still to succeed before the armed failures, and the failures.
struct InjectedFailures {
  std::mutex mutex;
  int successes_first = 0;
  int failures = 0;
};

InjectedFailures& Injected() {
  static InjectedFailures injected;
  return injected;
}

}  // namespace

namespace testing {

void FailNextThreadStarts(int count, int after) {
  InjectedFailures& injected = Injected();
  std::lock_guard<std::mutex> lock(injected.mutex);
  injected.failures = count > 0 ? count : 0;
  injected.successes_first = after > 0 ? after : 0;
}

}  // namespace testing

namespace internal {

bool ConsumeInjectedThreadStartFailure() {
  InjectedFailures& injected = Injected();
  // Each Start takes one step, even when several threads start threads at
  // once, so exactly the armed number of them fail.
  std::lock_guard<std::mutex> lock(injected.mutex);
  if (injected.failures == 0) return false;
  if (injected.successes_first > 0) {
    --injected.successes_first;
    return false;
  }
  --injected.failures;
  return true;
}

}  // namespace internal
}  // namespace qvplatform
