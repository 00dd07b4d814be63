// A monitor (lock plus condition) and the blocking queue built on it.
//
// CCondition is a condition variable made of two counting semaphores and a
// critical section. The gate semaphore lets one notification through at a
// time: a notifier closes it, and it stays closed until the waiter that the
// notification released has woken. The queue semaphore is where waiters
// sleep. A notification that finds nobody asleep is not remembered.
//
// CMonitor pairs a lock with a CCondition and counts the notifications asked
// for while the lock is held; they are delivered when the lock is released
// (or when the holder starts to wait).
//
// Put and Take move items through a std::deque guarded by a CMonitor: any
// number of producers Put, one consumer Takes, sleeping while the queue is
// empty until an item arrives or its stop flag is set. A thread that sets
// the stop flag must then notify through the monitor (Lock, Notify, Unlock)
// until the consumer has ended, since a notification is not remembered.
//
// Lock order: the monitor's lock, then the gate, then the condition's lock.
// A waiter leaves the monitor's lock before it sleeps and reopens the gate
// before it takes that lock again, so notifying with the lock held cannot
// deadlock. Nothing here has a time-out.
//
// Construction of CCondition or CMonitor raises qvutil::QvError: with
// kEOutOfMemory when a lock cannot be made, and with the platform's last
// error as an HRESULT when a semaphore cannot be made.
#ifndef QVNT_UTIL_THREADS_MONITOR_H_
#define QVNT_UTIL_THREADS_MONITOR_H_

#include <atomic>
#include <cstdint>
#include <deque>

#include "platform/sync.h"
#include "util/ref_ptr.h"

namespace qvutil {

// A recursive lock whose construction raises QvError(kEOutOfMemory) when the
// lock cannot be made.
class CCheckedLock : public qvplatform::RecursiveLock {
 public:
  CCheckedLock();
};

// A semaphore with the largest maximum count whose construction raises
// QvError with the platform's last error as an HRESULT when it cannot be made.
class CCheckedSemaphore : public qvplatform::Semaphore {
 public:
  explicit CCheckedSemaphore(int32_t initial);
};

class CCondition {
 public:
  CCondition();
  CCondition(const CCondition&) = delete;
  CCondition& operator=(const CCondition&) = delete;

  // `outer` is held once by the caller. It is left while the caller sleeps
  // and held again when Wait returns, also when Wait raises QvError because
  // the platform failed a wait.
  void Wait(qvplatform::RecursiveLock& outer);
  // Releases one sleeping waiter, or does nothing when nobody sleeps. Blocks
  // while the waiter released by the previous notification has not yet
  // woken. Raises QvError, changing nothing, when the platform fails a wait.
  void NotifyOne();

 private:
  // Declared in creation order; destroyed as m_hQueue, m_hGate, m_cs.
  CCheckedLock m_cs;  // guards m_nGone and m_nToUnblock
  CCheckedSemaphore m_hGate;
  CCheckedSemaphore m_hQueue;
  int32_t m_nBlocked = 0;  // changed only by a holder of the gate
  int32_t m_nGone = 0;
  int32_t m_nToUnblock = 0;
};

class CMonitor {
 public:
  CMonitor();
  CMonitor(const CMonitor&) = delete;
  CMonitor& operator=(const CMonitor&) = delete;

  // Takes the lock and forgets earlier notification requests.
  void Lock();
  // Asks for one notification when the lock is released. Lock held.
  void Notify();
  // Delivers the pending notifications, then releases the lock. A
  // notification that cannot be delivered is dropped.
  void Unlock();
  // Lock held: delivers the pending notifications, sleeps until notified and
  // returns with the lock held. Errors of the wait are swallowed.
  void Wait();

 private:
  void DeliverNotifications();

  // Destroyed as m_cond, then m_cs.
  CCheckedLock m_cs;
  CCondition m_cond;
  int32_t m_nNotify = 0;
};

// Holds a CMonitor's lock for the life of a scope, or until Unlock().
class CMonitorLock {
 public:
  explicit CMonitorLock(CMonitor& monitor) : m_monitor(monitor) {
    m_monitor.Lock();
    m_bLocked = true;
  }
  ~CMonitorLock() { Unlock(); }
  CMonitorLock(const CMonitorLock&) = delete;
  CMonitorLock& operator=(const CMonitorLock&) = delete;

  void Unlock() {
    if (!m_bLocked) return;
    m_monitor.Unlock();
    m_bLocked = false;
  }

 private:
  CMonitor& m_monitor;
  bool m_bLocked = false;
};

// Appends a copy of `item` at the back of `queue` and wakes the consumer when
// it sleeps. Never waits for space; may wait until the consumer has woken
// from a previous notification. When the copy cannot be queued (memory), the
// error propagates after the lock has been released and nothing is queued.
template <class Item>
void Put(std::deque<Item>& queue, CMonitor& monitor, const Item& item) {
  CMonitorLock lock(monitor);
  queue.push_back(item);
  monitor.Notify();
}

// What Take hands out: an item, or the report that a stop was requested.
// Neither (no item, not stopped) means the item could not be copied out; it
// stays at the front of the queue and the caller simply takes again.
template <class Item>
struct TakeResult {
  RefPtr<Item> item;
  bool stopped = false;
};

// Removes and returns the front item of `queue`, sleeping while the queue is
// empty and `stopFlag` is not set. Once `stopFlag` is set it returns the stop
// report and leaves any items in the queue. One consumer thread at a time.
template <class Item>
TakeResult<Item> Take(std::deque<Item>& queue, CMonitor& monitor,
                      const std::atomic<bool>& stopFlag) {
  TakeResult<Item> result;
  CMonitorLock lock(monitor);
  while (queue.empty() && !stopFlag.load(std::memory_order_acquire)) monitor.Wait();
  if (stopFlag.load(std::memory_order_acquire)) {
    result.stopped = true;
    return result;
  }
  try {
    result.item = RefPtr<Item>(new Item(queue.front()));
    queue.pop_front();
  } catch (...) {
    // The item stays queued; this pass hands out nothing.
  }
  return result;
}

}  // namespace qvutil

#endif  // QVNT_UTIL_THREADS_MONITOR_H_
