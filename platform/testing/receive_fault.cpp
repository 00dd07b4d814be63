// Fault injection for receives, shared by the socket implementations' fault
// point builds. Plain atomics, no lock: tests built with MinGW's win32 thread
// model have no std::mutex.
#include <atomic>

#include "platform/fault_points.h"
#include "platform/testing/fault_injection.h"

namespace qvplatform {
namespace {

struct InjectedReceiveFailures {
  // Failures left; every receive reads only this while nothing is armed.
  std::atomic<int> count{0};
  std::atomic<SocketHandle> socket{kInvalidSocket};
  std::atomic<bool> transient{true};
};

InjectedReceiveFailures& Injected() {
  static InjectedReceiveFailures injected;
  return injected;
}

}  // namespace

namespace testing {

void FailNextReceives(SocketHandle socket, int count, bool transient) {
  InjectedReceiveFailures& injected = Injected();
  // Disarmed while the socket and the kind change, then armed with both.
  injected.count.store(0, std::memory_order_release);
  injected.socket.store(socket, std::memory_order_relaxed);
  injected.transient.store(transient, std::memory_order_relaxed);
  injected.count.store(count > 0 ? count : 0, std::memory_order_release);
}

}  // namespace testing

namespace internal {

bool ConsumeInjectedReceiveFailure(SocketHandle socket, bool* transient) {
  InjectedReceiveFailures& injected = Injected();
  int left = injected.count.load(std::memory_order_acquire);
  if (left == 0 || injected.socket.load(std::memory_order_relaxed) != socket) return false;
  // Each failure is taken by exactly one receive, also when several race.
  while (left > 0 && !injected.count.compare_exchange_weak(left, left - 1,
                                                           std::memory_order_acq_rel)) {
  }
  if (left <= 0) return false;
  *transient = injected.transient.load(std::memory_order_relaxed);
  return true;
}

}  // namespace internal
}  // namespace qvplatform
