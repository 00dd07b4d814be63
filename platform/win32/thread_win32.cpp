/*
 * Starts threads through the C runtime and manages them through movable ThreadHandle objects.
 * Start puts the entry and its argument in a heap StartContext that the new thread takes over and
 * frees. Each ThreadHandle owns at most one Impl holding the thread's handle. Moves leave the
 * source empty, and Close deletes the Impl. Every method on an empty handle reports failure
 * instead of calling the system. In builds with fault points, Start can be made to fail as if out
 * of memory.
 */
#include <process.h>

#include <new>

#include "platform/fault_points.h"
#include "platform/thread.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace {

// What the C runtime's thread start hands to RunThread. The new thread owns
// it and frees it before calling the entry.
struct StartContext {
  ThreadEntry entry;
  void* argument;
};

// The context is copied out and freed before the entry runs, so it is released however long the
// entry runs.
unsigned __stdcall RunThread(void* raw_context) {
  auto* context = static_cast<StartContext*>(raw_context);
  const ThreadEntry entry = context->entry;
  void* const argument = context->argument;
  delete context;
  // Returning ends the thread through _endthreadex with this exit code.
  return entry(argument);
}

}  // namespace

struct ThreadHandle::Impl {
  win32::UniqueHandle thread;
};

ThreadHandle::ThreadHandle() : impl_(nullptr) {}

ThreadHandle::ThreadHandle(Impl* impl) : impl_(impl) {}

ThreadHandle::~ThreadHandle() { Close(); }

// Emptying the source means only one destructor ever deletes the Impl.
ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  // Without this check, a self-move would Close the Impl and then copy back the dangling pointer.
  if (this != &other) {
    Close();
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

ThreadHandle ThreadHandle::Start(ThreadEntry entry, void* argument, bool suspended,
                                 uint32_t* thread_id) {
  // With kFaultPoints false, this block is discarded at compile time.
  if constexpr (internal::kFaultPoints) {
    if (internal::ConsumeInjectedThreadStartFailure()) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return ThreadHandle();
    }
  }
  if (entry == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return ThreadHandle();
  }
  // Both allocations are made before the thread exists, so no failure can come after the thread
  // has started.
  auto* context = new (std::nothrow) StartContext{entry, argument};
  auto* impl = new (std::nothrow) Impl();
  if (context == nullptr || impl == nullptr) {
    // Either pointer may be null here; deleting null does nothing.
    delete context;
    delete impl;
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ThreadHandle();
  }
  // _beginthreadex rather than CreateThread, so that the C runtime sets up
  // its per-thread state for the new thread.
  unsigned id = 0;
  const uintptr_t handle =
      _beginthreadex(nullptr, 0, &RunThread, context, suspended ? CREATE_SUSPENDED : 0, &id);
  // The thread never started, so the context was never handed over and is freed here.
  if (handle == 0) {
    // GetLastError still holds CreateThread's reason.
    const DWORD error = ::GetLastError();
    delete context;
    delete impl;
    ::SetLastError(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
    return ThreadHandle();
  }
  impl->thread.Reset(reinterpret_cast<HANDLE>(handle));
  // thread_id is optional; the handle is returned either way.
  if (thread_id != nullptr) *thread_id = id;
  return ThreadHandle(impl);
}

bool ThreadHandle::Resume() {
  // ResumeThread returns the previous suspend count: a thread started suspended gives 1 and then
  // runs, while only (DWORD)-1 means failure.
  return impl_ && ::ResumeThread(impl_->thread.get()) != static_cast<DWORD>(-1);
}

bool ThreadHandle::SetLowestPriority() {
  return impl_ && ::SetThreadPriority(impl_->thread.get(), THREAD_PRIORITY_LOWEST) != 0;
}

WaitResult ThreadHandle::Wait(uint32_t milliseconds) {
  if (!impl_) return kWaitFailed;
  switch (::WaitForSingleObject(impl_->thread.get(), milliseconds)) {
    case WAIT_OBJECT_0:
      return kWaitSignaled;
    case WAIT_TIMEOUT:
      return kWaitTimeout;
    default:
      return kWaitFailed;
  }
}

// While the thread is still running, the code read is STILL_ACTIVE (259), not a real exit code.
bool ThreadHandle::GetExitCode(uint32_t* code) const {
  if (!impl_ || code == nullptr) return false;
  DWORD exit_code = 0;
  if (::GetExitCodeThread(impl_->thread.get(), &exit_code) == 0) return false;
  *code = exit_code;
  return true;
}

void ThreadHandle::Close() {
  // Closing only gives up the handle; the thread itself keeps running, and a second Close does
  // nothing.
  delete impl_;
  impl_ = nullptr;
}

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace qvplatform
