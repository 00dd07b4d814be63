// Fault injection for receives, shared by the socket implementations.
#include <atomic>
#include <mutex>

#include "platform/udp_socket.h"

namespace qvplatform {
namespace {

struct InjectedReceiveFailures {
  // Lets every receive skip the lock while nothing is armed.
  std::atomic<bool> armed{false};
  std::mutex mutex;
  SocketHandle socket = kInvalidSocket;
  int count = 0;
  bool transient = true;
};

InjectedReceiveFailures& Injected() {
  static InjectedReceiveFailures injected;
  return injected;
}

}  // namespace

namespace testing {

void FailNextReceives(SocketHandle socket, int count, bool transient) {
  InjectedReceiveFailures& injected = Injected();
  std::lock_guard<std::mutex> lock(injected.mutex);
  injected.socket = socket;
  injected.count = count > 0 ? count : 0;
  injected.transient = transient;
  injected.armed.store(injected.count > 0, std::memory_order_release);
}

}  // namespace testing

namespace internal {

bool ConsumeInjectedReceiveFailure(SocketHandle socket, bool* transient) {
  InjectedReceiveFailures& injected = Injected();
  if (!injected.armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(injected.mutex);
  if (injected.count == 0 || injected.socket != socket) return false;
  if (--injected.count == 0) injected.armed.store(false, std::memory_order_release);
  *transient = injected.transient;
  return true;
}

}  // namespace internal
}  // namespace qvplatform
