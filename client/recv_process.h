// The keep-alive job: while the client is connected, a thread of its own
// sends a pair of keep-alive datagrams every keep-alive interval.
#ifndef QVNT_CLIENT_RECV_PROCESS_H_
#define QVNT_CLIENT_RECV_PROCESS_H_

#include <cstdint>
#include <string>

#include "util/threads/thread_job.h"

namespace qvnet {

class CConnection;
class CRecvProcess;

// Index of the keep-alive timer in the timer table.
constexpr int TIMER_KEEPALIVE = 3;
constexpr int kTimerCount = 23;
constexpr int32_t kKeepAliveIntervalMs = 60000;

// A table of interval timers driven by the job's loop. m_start holds the tick
// count at which each timer was last started (0: not running); it is read
// and written only under the owner's job lock.
class CTimeOut {
 public:
  CTimeOut();
  virtual ~CTimeOut() = default;

  int32_t m_nWait = 1;
  int32_t m_interval[kTimerCount];
  uint32_t m_start[kTimerCount];
  CRecvProcess* m_pOwner = nullptr;
};

class CRecvProcess : public qvutil::CThreadJob {
 public:
  CRecvProcess();
  ~CRecvProcess() override;

  // Whether the job's lock and event were made.
  bool Complete() const { return Usable(); }

  // Restarts timer `index` at `tick` and wakes the loop.
  void StartTimer(int index, uint32_t tick);

  // The timer loop; returns 1 when it ends on a stop request.
  int32_t Run() override;

  CConnection* m_pConnection = nullptr;
  CTimeOut m_timeout;

 private:
  void SendKeepAlives();
  void LogDebug(const wchar_t* function, const wchar_t* message) const;

  std::wstring m_strClassName;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_RECV_PROCESS_H_
