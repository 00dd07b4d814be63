// Fault injection for thread creation, shared by the thread implementations.
#ifndef QVNT_PLATFORM_THREAD_FAULT_H_
#define QVNT_PLATFORM_THREAD_FAULT_H_

namespace qvplatform {
namespace internal {

// Takes one of the failures armed by testing::FailNextThreadStarts. True when
// the calling ThreadHandle::Start must fail without creating a thread.
bool ConsumeInjectedThreadStartFailure();

}  // namespace internal
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_THREAD_FAULT_H_
