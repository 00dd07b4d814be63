// Locks and wake-up signals.
//
// Each class owns one operating-system object, created by its constructor and
// released by its destructor. None of them can be copied or moved. A
// constructor that cannot create its object leaves the instance unusable:
// ok() then returns false and LastError() (platform/error.h) tells why.
// Operations on an unusable instance do nothing and report failure.
#ifndef QVNT_PLATFORM_SYNC_H_
#define QVNT_PLATFORM_SYNC_H_

#include <cstdint>
#include <memory>

namespace qvplatform {

// Time-outs are milliseconds; kInfinite waits without a limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Results of a timed wait, with the values Windows gives them.
enum WaitResult : uint32_t {
  kWaitSignaled = 0,   // WAIT_OBJECT_0
  kWaitTimeout = 258,  // WAIT_TIMEOUT
  kWaitFailed = 0xFFFFFFFFu,
};

// A recursive mutual-exclusion lock: the thread that holds it may enter it
// again and must leave it as often as it entered.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  bool ok() const { return impl_ != nullptr; }
  void Enter();
  void Leave();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a RecursiveLock for the life of a scope.
class ScopedLock {
 public:
  explicit ScopedLock(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
  ~ScopedLock() { lock_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  RecursiveLock& lock_;
};

// An auto-reset event, created not signalled. Set() releases exactly one
// Wait(); when nobody waits the event stays set and the next Wait() returns at
// once, consuming it. Waits measure time on a monotonic clock.
class AutoResetEvent {
 public:
  AutoResetEvent();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  bool ok() const { return impl_ != nullptr; }
  bool Set();
  // kWaitSignaled (the event was consumed), kWaitTimeout, or kWaitFailed.
  WaitResult Wait(uint32_t milliseconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A counting semaphore with an initial and a maximum count.
class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool ok() const { return impl_ != nullptr; }
  // Takes one unit, sleeping until one is there or the time has passed.
  WaitResult Acquire(uint32_t milliseconds = kInfinite);
  // Gives back one unit; false when that would pass the maximum.
  bool Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Atomic increment and decrement of a shared 32-bit count; each returns the
// value after the change (InterlockedIncrement, InterlockedDecrement).
int32_t AtomicIncrement(volatile int32_t* value);
int32_t AtomicDecrement(volatile int32_t* value);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_SYNC_H_
