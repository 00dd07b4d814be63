// CThreadJob: the base of the library's long-running jobs.
//
// A job owns one thread of its own, a stop flag, a recursive lock and an
// auto-reset event. A derived class supplies Run, the body executed on the
// job's thread; the owner starts and stops that thread through the base.
// The operations call one another through the virtual table (Start calls
// Stop, Stop calls RequestStop, RequestStop calls Signal), so a derived class
// that overrides one of them takes part.
//
// Thread-safety: Start and Stop are issued by one controlling thread at a
// time, never by the job's own thread (Stop would wait for itself).
// RequestStop, Signal, Lock and Unlock may be called from any thread.
// The destructor does not stop the thread: owners Stop the job first.
#ifndef QVNT_UTIL_THREADS_THREAD_JOB_H_
#define QVNT_UTIL_THREADS_THREAD_JOB_H_

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "platform/thread.h"

namespace qvutil {

class CThreadJob {
 public:
  CThreadJob();
  virtual ~CThreadJob();
  CThreadJob(const CThreadJob&) = delete;
  CThreadJob& operator=(const CThreadJob&) = delete;

  // The job's recursive lock; what it protects is the derived class's choice.
  virtual void Lock();
  virtual void Unlock();
  // Sleeps until Signal or RequestStop, or until the time has passed; a
  // Signal given while nobody waits makes the next call return at once.
  // Returns qvplatform::kWaitSignaled (0) or qvplatform::kWaitTimeout (258).
  virtual uint32_t WaitSignal(uint32_t milliseconds);
  virtual void Signal();
  // Optionally stops a thread of an earlier Start, then creates a new thread
  // running Run. Returns whether the thread was created.
  virtual bool Start(bool stopFirst);
  // RequestStop, then waits without time-out until the job's thread has
  // ended. Returns at once when no thread was ever created.
  virtual void Stop();
  // The job's body; runs once per successful Start, on the job's thread.
  virtual int32_t Run() = 0;
  // Sets the stop flag and wakes a Run that sleeps in WaitSignal. Never blocks.
  virtual void RequestStop();

  // Whether the lock and the event were made; a job without them must not be
  // started.
  bool Usable() const { return m_cs.ok() && m_hEvent.ok(); }
  // The value the last Run returned (0 from Start until then).
  int32_t Result() const { return m_nResult.load(std::memory_order_acquire); }
  bool StopRequested() const { return m_bStop.load(std::memory_order_acquire) != 0; }
  // The identifier of the job's current (or last) thread.
  uint32_t ThreadId() const { return m_dwThreadId; }

 protected:
  // Called on the job's thread after Run has returned and its result is
  // stored; the last thing the thread does with the job, so an override may
  // destroy the job here.
  virtual void OnRunEnded() {}

 private:
  static uint32_t JobThreadEntry(void* job);

  std::atomic<int32_t> m_nResult{0};
  std::atomic<int32_t> m_bStop{0};
  qvplatform::ThreadHandle m_hThread;
  uint32_t m_dwThreadId = 0;
  qvplatform::RecursiveLock m_cs;
  qvplatform::AutoResetEvent m_hEvent;
};

}  // namespace qvutil

#endif  // QVNT_UTIL_THREADS_THREAD_JOB_H_
