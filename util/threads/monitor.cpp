#include "util/threads/monitor.h"

#include "platform/error.h"
#include "util/error.h"

namespace qvutil {
namespace {

constexpr int32_t kMaxSemaphoreCount = 2147483647;

// The platform's error code as an HRESULT (HRESULT_FROM_WIN32).
int32_t HresultFromError(uint32_t error) {
  const int32_t e = static_cast<int32_t>(error);
  if (e <= 0) return e;
  return static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
}

// Takes one unit of `semaphore`; a failed wait raises QvError.
void Acquire(qvplatform::Semaphore& semaphore) {
  if (semaphore.Acquire(qvplatform::kInfinite) != qvplatform::kWaitSignaled) {
    throw QvError(HresultFromError(qvplatform::LastError()));
  }
}

}  // namespace

CCheckedLock::CCheckedLock() {
  if (!ok()) throw QvError(kEOutOfMemory);
}

CCheckedSemaphore::CCheckedSemaphore(int32_t initial)
    : qvplatform::Semaphore(initial, kMaxSemaphoreCount) {
  // Read the error before anything else can overwrite it.
  if (!ok()) throw QvError(HresultFromError(qvplatform::LastError()));
}

CCondition::CCondition() : m_hGate(1), m_hQueue(0) {}

void CCondition::Wait(qvplatform::RecursiveLock& outer) {
  Acquire(m_hGate);
  ++m_nBlocked;
  m_hGate.Release();
  outer.Leave();

  // From here on `outer` is taken again whatever happens.
  struct Reenter {
    qvplatform::RecursiveLock& lock;
    ~Reenter() { lock.Enter(); }
  } reenter{outer};

  Acquire(m_hQueue);  // sleeps here

  int32_t remaining;
  {
    qvplatform::ScopedLock lock(m_cs);
    const int32_t toUnblock = m_nToUnblock;
    ++m_nGone;
    if (toUnblock == 0) return;  // woken without a notification in flight
    remaining = toUnblock - 1;
    m_nToUnblock = remaining;
  }
  if (remaining == 0) {
    // The last waiter this notification released reopens the gate.
    m_hGate.Release();
  } else {
    // Pass the wake-up on to the next sleeper.
    m_hQueue.Release();
  }
}

void CCondition::NotifyOne() {
  Acquire(m_hGate);
  bool wake;
  {
    qvplatform::ScopedLock lock(m_cs);
    if (m_nGone != 0) {
      m_nBlocked -= m_nGone;
      m_nGone = 0;
    }
    wake = m_nBlocked > 0;
    if (wake) m_nToUnblock = 1;
  }
  if (wake) {
    // The gate stays closed until the released waiter reopens it.
    m_hQueue.Release();
  } else {
    m_hGate.Release();
  }
}

CMonitor::CMonitor() = default;

void CMonitor::Lock() {
  m_cs.Enter();
  m_nNotify = 0;
}

void CMonitor::Notify() { ++m_nNotify; }

void CMonitor::Unlock() {
  DeliverNotifications();
  m_cs.Leave();
}

void CMonitor::Wait() {
  DeliverNotifications();
  try {
    m_cond.Wait(m_cs);
  } catch (...) {
    // The lock is held again; the caller re-tests its predicate.
  }
  m_nNotify = 0;
}

void CMonitor::DeliverNotifications() {
  for (; m_nNotify > 0; --m_nNotify) {
    try {
      m_cond.NotifyOne();
    } catch (...) {
      // Dropped: a notification is never remembered anyway.
    }
  }
}

}  // namespace qvutil
