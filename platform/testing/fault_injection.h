// Arms the fault points of the socket and thread implementations
// (platform/fault_points.h). Only in the test-only library
// qvnt_platform_faults, which tests link in place of the plain
// implementations; the shipped library has none of it.
#ifndef QVNT_PLATFORM_TESTING_FAULT_INJECTION_H_
#define QVNT_PLATFORM_TESTING_FAULT_INJECTION_H_

#include "platform/udp_socket.h"

namespace qvplatform {
namespace testing {

// Makes the next `count` calls of ReceiveFrom or ReceiveQueued on `socket`
// fail (kError, or -1) without receiving anything, with a transient error (see
// IsTransientSocketError) or with one that means an unusable socket.
void FailNextReceives(SocketHandle socket, int count, bool transient);

// Lets the next `after` calls of ThreadHandle::Start succeed and makes the
// `count` calls after them fail, as when the system has no resources for a
// thread.
void FailNextThreadStarts(int count, int after = 0);

}  // namespace testing
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_TESTING_FAULT_INJECTION_H_
