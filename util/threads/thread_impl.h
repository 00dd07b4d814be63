// Worker-thread templates and the binder thread.
//
// CThreadImpl<T, StopPolicy> runs T::Run on a thread of its own. The thread is
// created suspended, so that its owner can set its priority before it runs;
// the owner then resumes it. Stop() requests the stop through the policy and
// joins the thread; the destructor stops and joins a thread still held.
//
// CBinderThread is a CThreadImpl whose body is a signal: the owner connects
// one of its member functions to SigRun() before Create(), and the thread
// emits the signal once. The bound body polls StopRequested() and returns
// when it is set.
//
// Thread-safety: Create, Stop, the thread controls of CThreadT and
// destruction are called by the owner's thread, never by the thread itself
// (Stop would wait for itself). StopRequested may be read on any thread.
// Stop sends no wake-up of its own: a body that sleeps must be woken by the
// owner before (or while) it stops the thread.
#ifndef QVNT_UTIL_THREADS_THREAD_IMPL_H_
#define QVNT_UTIL_THREADS_THREAD_IMPL_H_

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "platform/thread.h"
#include "util/threads/sigslot.h"

namespace qvutil {

// Holder of one thread handle and the identifier its creation reported.
// kManaged = 1: the holder owns the handle and releases it when destroyed;
// that is the only form provided.
template <int kManaged>
class CThreadT {
  static_assert(kManaged == 1, "only the handle-owning form exists");

 public:
  CThreadT() = default;
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;

  // Whether a thread is held (created and not yet joined).
  bool HasThread() const { return m_hThread.valid(); }
  // The identifier creation reported; 0 while no thread is held.
  uint32_t ThreadId() const { return m_nThreadId; }

  // Lets a created (suspended) thread run. False when no thread is held.
  bool Resume() { return m_hThread.valid() && m_hThread.Resume(); }
  // Runs the thread at the lowest priority. False when no thread is held.
  bool SetLowestPriority() { return m_hThread.valid() && m_hThread.SetLowestPriority(); }
  // Whether the held thread has not ended yet (its exit code reads
  // STILL_ACTIVE). False when no thread is held.
  bool IsStillActive() const {
    uint32_t code = 0;
    return m_hThread.valid() && m_hThread.GetExitCode(&code) && code == qvplatform::kStillActive;
  }
  // The exit code of the held thread (kStillActive while it runs). False when
  // no thread is held or the code cannot be read.
  bool GetExitCode(uint32_t* code) const {
    return m_hThread.valid() && m_hThread.GetExitCode(code);
  }
  // Waits up to `milliseconds` for the held thread to end: kWaitSignaled once
  // it has (or when no thread is held), kWaitTimeout otherwise.
  qvplatform::WaitResult WaitForEnd(uint32_t milliseconds) {
    return m_hThread.valid() ? m_hThread.Wait(milliseconds) : qvplatform::kWaitSignaled;
  }

 protected:
  // Empty when no thread exists.
  qvplatform::ThreadHandle m_hThread;
  uint32_t m_nThreadId = 0;
};

// Stop policy: a flag that the body polls. Written by the owner's thread,
// read by the body without a lock.
class CThreadStopAtBool {
 public:
  bool StopRequested() const { return m_bStop.load(std::memory_order_acquire); }
  // The flag itself, for waits that test it under a lock of their own (the
  // queue's Take).
  const std::atomic<bool>& StopFlag() const { return m_bStop; }

 protected:
  void RequestStop() { m_bStop.store(true, std::memory_order_release); }
  void ClearStop() { m_bStop.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_bStop{false};
};

// T is the most derived class; it provides a public `void Run()` (or any
// result, which is ignored), called once on the created thread.
template <class T, class StopPolicy>
class CThreadImpl : public CThreadT<1>, private StopPolicy {
 public:
  CThreadImpl() = default;
  CThreadImpl(const CThreadImpl&) = delete;
  CThreadImpl& operator=(const CThreadImpl&) = delete;

  // Stops and joins a thread still held, then releases its handle.
  virtual ~CThreadImpl() {
    Stop();
    m_hThread.Close();
  }

  using StopPolicy::StopFlag;
  using StopPolicy::StopRequested;
  // Requests the stop without waiting, for owners that must wake a sleeping
  // body before they join it with Stop().
  using StopPolicy::RequestStop;

  // Clears the stop request and creates the thread, suspended, running
  // ThreadProc on this object. Returns whether the thread was created; false
  // also when a thread is still held (Stop it first).
  bool Create() {
    if (m_hThread.valid()) return false;
    StopPolicy::ClearStop();
    m_hThread = qvplatform::ThreadHandle::Start(&CThreadImpl::ThreadProc, this,
                                                /*suspended=*/true, &m_nThreadId);
    if (!m_hThread.valid()) m_nThreadId = 0;
    return m_hThread.valid();
  }

  // Requests the stop, waits without time-out until the thread has ended and
  // releases its handle. Returns at once when no thread is held. A thread
  // that was never resumed is resumed, so that it can see the request and
  // end instead of being waited for forever.
  void Stop() {
    if (!m_hThread.valid()) return;
    StopPolicy::RequestStop();
    m_hThread.Resume();
    m_hThread.Wait(qvplatform::kInfinite);
    m_hThread.Close();
    m_nThreadId = 0;
  }

 private:
  // The thread's entry. Nothing escapes a thread: an error raised by Run is
  // caught and ignored, and the thread always ends with exit code 0.
  static uint32_t ThreadProc(void* object) {
    try {
      static_cast<T*>(static_cast<CThreadImpl*>(object))->Run();
    } catch (...) {
    }
    return 0;
  }
};

// A worker thread whose body is whatever is connected to SigRun().
class CBinderThread : public CThreadImpl<CBinderThread, CThreadStopAtBool> {
 public:
  CBinderThread();
  // m_sigRun goes first (its holders forget it), then the thread is stopped
  // and joined. Owners stop the thread before: a running body holds the
  // signal's lock, so destroying the signal would wait for it.
  ~CBinderThread() override;

  // Connect the body here before Create().
  sigslot::signal0<sigslot::multi_threaded_local>& SigRun() { return m_sigRun; }

  // The body: emits m_sigRun, calling each connected function in the order
  // of connection; returns when they have returned.
  void Run();

 private:
  sigslot::signal0<sigslot::multi_threaded_local> m_sigRun;
};

}  // namespace qvutil

#endif  // QVNT_UTIL_THREADS_THREAD_IMPL_H_
