/*
 * Wraps a critical section, an auto-reset event, a semaphore and interlocked counters behind
 * platform classes. Each class keeps its system object in an Impl held by impl_. A failed creation
 * leaves impl_ empty, with the reason in the last error. Enter and Leave then do nothing, Set and
 * Release return false, and Wait and Acquire return kWaitFailed, so nothing touches a null handle.
 * The event and the semaphore share AdoptHandle for creation and ToWaitResult for their waits.
 */
#include <new>

#include "platform/sync.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace {

WaitResult ToWaitResult(DWORD result) {
  // Anything other than signaled or timed out, WAIT_FAILED included, counts as failure.
  switch (result) {
    case WAIT_OBJECT_0:
      return kWaitSignaled;
    case WAIT_TIMEOUT:
      return kWaitTimeout;
    default:
      return kWaitFailed;
  }
}

// Wraps a freshly created kernel object, or leaves the owner empty (with
// GetLastError telling why) when creation failed.
template <typename Impl>
void AdoptHandle(std::unique_ptr<Impl>* owner, HANDLE handle) {
  if (handle == nullptr) return;
  // nothrow turns a failed allocation into null instead of an exception, so the handle can still
  // be closed below rather than leaked.
  Impl* impl = new (std::nothrow) Impl{win32::UniqueHandle(handle)};
  if (impl == nullptr) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  owner->reset(impl);
}

}  // namespace

// ---------------------------------------------------------------------------

struct RecursiveLock::Impl {
  // The section is set up with its Impl and torn down with it, so it is never used before
  // initialization or after deletion.
  Impl() { ::InitializeCriticalSection(&section); }
  ~Impl() { ::DeleteCriticalSection(&section); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  CRITICAL_SECTION section;
};

RecursiveLock::RecursiveLock() {
  // If this allocation fails, Enter and Leave become no-ops for the life of the lock.
  impl_.reset(new (std::nothrow) Impl());
  if (!impl_) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Enter() {
  // A thread that already holds the section may enter again; each Enter needs its own Leave before
  // another thread gets in.
  if (impl_) ::EnterCriticalSection(&impl_->section);
}

void RecursiveLock::Leave() {
  if (impl_) ::LeaveCriticalSection(&impl_->section);
}

// ---------------------------------------------------------------------------

struct AutoResetEvent::Impl {
  win32::UniqueHandle event;
};

AutoResetEvent::AutoResetEvent() {
  // A Set with no thread waiting stays signaled until the next Wait, which consumes it; with
  // several waiters, one Set releases only one.
  AdoptHandle(&impl_,
              ::CreateEventW(nullptr, /*bManualReset=*/FALSE, /*bInitialState=*/FALSE, nullptr));
}

AutoResetEvent::~AutoResetEvent() = default;

bool AutoResetEvent::Set() { return impl_ && ::SetEvent(impl_->event.get()) != 0; }

WaitResult AutoResetEvent::Wait(uint32_t milliseconds) {
  if (!impl_) return kWaitFailed;
  return ToWaitResult(::WaitForSingleObject(impl_->event.get(), milliseconds));
}

// ---------------------------------------------------------------------------

struct Semaphore::Impl {
  win32::UniqueHandle semaphore;
};

Semaphore::Semaphore(int32_t initial, int32_t maximum) {
  // Creation fails if maximum is 0 or less, or initial is negative or above maximum; impl_ then
  // stays empty.
  AdoptHandle(&impl_, ::CreateSemaphoreW(nullptr, initial, maximum, nullptr));
}

Semaphore::~Semaphore() = default;

WaitResult Semaphore::Acquire(uint32_t milliseconds) {
  if (!impl_) return kWaitFailed;
  return ToWaitResult(::WaitForSingleObject(impl_->semaphore.get(), milliseconds));
}

bool Semaphore::Release() {
  // Adds one to the count, and fails if that would pass the maximum: with maximum 2 and count 2,
  // Release returns false.
  return impl_ && ::ReleaseSemaphore(impl_->semaphore.get(), 1, nullptr) != 0;
}

// ---------------------------------------------------------------------------

// LONG is 32 bits on Windows, so the count can be handed over as it is.
static_assert(sizeof(LONG) == sizeof(int32_t), "LONG must be 32 bits");

// Returns the new value: a count of 4 becomes 5, and 5 is returned.
int32_t AtomicIncrement(volatile int32_t* value) {
  return ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

int32_t AtomicDecrement(volatile int32_t* value) {
  return ::InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

}  // namespace qvplatform
