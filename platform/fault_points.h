// The places where the socket and thread implementations can be made to fail
// on cue, for fault-injection tests.
//
// The shipped library is built without them: kFaultPoints is false there, the
// checks sit in `if constexpr` branches that are never compiled, and neither
// the functions below nor the code that arms them end up in it. The test-only
// library qvnt_platform_faults builds the same implementations with
// QVNT_FAULT_POINTS defined and supplies the functions (platform/testing/).
#ifndef QVNT_PLATFORM_FAULT_POINTS_H_
#define QVNT_PLATFORM_FAULT_POINTS_H_

#include "platform/udp_socket.h"

namespace qvplatform {
namespace internal {

#if defined(QVNT_FAULT_POINTS)
constexpr bool kFaultPoints = true;
#else
constexpr bool kFaultPoints = false;
#endif

// Takes one failure armed by testing::FailNextReceives: true when the
// calling receive on `socket` must fail, then *transient says how.
bool ConsumeInjectedReceiveFailure(SocketHandle socket, bool* transient);

// Takes one of the failures armed by testing::FailNextThreadStarts. True when
// the calling ThreadHandle::Start must fail without creating a thread.
bool ConsumeInjectedThreadStartFailure();

}  // namespace internal
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_FAULT_POINTS_H_
