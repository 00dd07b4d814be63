// Fault injection for thread creation, shared by the thread implementations'
// fault point builds.
#include <atomic>
#include <cstdint>

#include "platform/fault_points.h"
#include "platform/testing/fault_injection.h"

namespace qvplatform {
namespace {

// Starts still to succeed before the armed failures (high half), and the
// failures (low half), in one word so that each Start takes one step of both
// at once. Plain atomics: tests built with MinGW's win32 thread model have no
// std::mutex.
std::atomic<uint64_t>& Injected() {
  static std::atomic<uint64_t> injected{0};
  return injected;
}

}  // namespace

namespace testing {

void FailNextThreadStarts(int count, int after) {
  const uint64_t failures = count > 0 ? static_cast<uint32_t>(count) : 0u;
  const uint64_t successes_first = after > 0 ? static_cast<uint32_t>(after) : 0u;
  Injected().store(successes_first << 32 | failures, std::memory_order_release);
}

}  // namespace testing

namespace internal {

bool ConsumeInjectedThreadStartFailure() {
  std::atomic<uint64_t>& injected = Injected();
  uint64_t state = injected.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t failures = state & 0xFFFFFFFFu;
    const uint64_t successes_first = state >> 32;
    if (failures == 0) return false;
    const uint64_t next = successes_first > 0 ? state - (uint64_t{1} << 32) : state - 1;
    if (injected.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
      return successes_first == 0;
    }
  }
}

}  // namespace internal
}  // namespace qvplatform
