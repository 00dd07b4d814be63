#include "util/threads/thread_job.h"

namespace qvutil {

CThreadJob::CThreadJob() = default;

CThreadJob::~CThreadJob() = default;

void CThreadJob::Lock() { m_cs.Enter(); }

void CThreadJob::Unlock() { m_cs.Leave(); }

uint32_t CThreadJob::WaitSignal(uint32_t milliseconds) { return m_hEvent.Wait(milliseconds); }

void CThreadJob::Signal() { m_hEvent.Set(); }

bool CThreadJob::Start(bool stopFirst) {
  if (stopFirst) Stop();
  m_bStop.store(0, std::memory_order_release);
  m_nResult.store(0, std::memory_order_release);
  m_hThread.Close();
  // The thread starts suspended and runs only once its handle is stored: a
  // job that ends itself (OnRunEnded) may then release the handle safely.
  m_hThread = qvplatform::ThreadHandle::Start(&CThreadJob::JobThreadEntry, this,
                                              /*suspended=*/true, &m_dwThreadId);
  if (!m_hThread.valid()) return false;
  m_hThread.Resume();
  return true;
}

void CThreadJob::Stop() {
  RequestStop();
  if (m_hThread.valid()) m_hThread.Wait(qvplatform::kInfinite);
}

void CThreadJob::RequestStop() {
  m_bStop.store(1, std::memory_order_release);
  Signal();
}

uint32_t CThreadJob::JobThreadEntry(void* job) {
  auto* self = static_cast<CThreadJob*>(job);
  int32_t result = 0;
  // An error escaping a thread would end the host process; the job simply
  // ends with result 0 instead.
  try {
    result = self->Run();
  } catch (...) {
    result = 0;
  }
  self->m_nResult.store(result, std::memory_order_release);
  self->OnRunEnded();  // may destroy the job: nothing of it is touched after
  return static_cast<uint32_t>(result);
}

}  // namespace qvutil
