/*
 * Runs the keep-alive timer loop. Run starts the keep-alive timer, then repeatedly waits on the
 * job's signal for at most m_nWait ms and checks for a stop. Once the keep-alive interval has
 * passed, it sends two keep-alives. StartTimer writes the timer table under the job lock and
 * signals, which wakes the loop so it recomputes its wait. m_start is read and written only while
 * that lock is held.
 */
#include "client/recv_process.h"

#include "client/connection.h"
#include "platform/clock.h"
#include "protocol/datagram.h"
#include "util/byte_order.h"
#include "util/logging/log_event.h"
#include "util/logging/write_log.h"

namespace qvnet {

CTimeOut::CTimeOut() {
  for (int i = 0; i < kTimerCount; ++i) {
    m_interval[i] = kKeepAliveIntervalMs;
    m_start[i] = 0;
  }
}

CRecvProcess::CRecvProcess() {
  m_strClassName = L"CRecvProcess";
  m_timeout.m_pOwner = this;
}

CRecvProcess::~CRecvProcess() = default;

void CRecvProcess::StartTimer(int index, uint32_t tick) {
  Lock();
  Signal();
  // 0 marks a stopped timer; a start that falls on tick 0 counts from tick 1.
  m_timeout.m_start[index] = tick != 0 ? tick : 1;
  Unlock();
}

int32_t CRecvProcess::Run() {
  LogDebug(L"Run", L"Timer thread start");
  StartTimer(TIMER_KEEPALIVE, qvplatform::TickCount());
  for (;;) {
    if (StopRequested()) {
      LogDebug(L"Run", L"Timeout thread end[1]");
      return 1;
    }
    if (m_timeout.m_nWait != 0) {
      WaitSignal(static_cast<uint32_t>(m_timeout.m_nWait));
      if (StopRequested()) {
        LogDebug(L"Run", L"Timeout thread end[0]");
        return 1;
      }
    }
    // Even when no timer is running, the wait is capped at one second, so the loop checks for a
    // stop at least that often.
    m_timeout.m_nWait = 1000;
    Lock();
    const uint32_t start = m_timeout.m_start[TIMER_KEEPALIVE];
    const int32_t interval = m_timeout.m_interval[TIMER_KEEPALIVE];
    if (start != 0 && interval != 0) {
      // Unsigned arithmetic stays correct across tick wraparound. For example, start 4294967000,
      // interval 60000 and now 100 give 59704 - 100 = 59604 ms remaining.
      const int32_t remaining =
          static_cast<int32_t>(start + static_cast<uint32_t>(interval) - qvplatform::TickCount());
      if (remaining < 0) {
        // The lock is released before sending, and StartTimer takes it again, so the sends never
        // run under the lock.
        Unlock();
        SendKeepAlives();
        StartTimer(TIMER_KEEPALIVE, qvplatform::TickCount());
        continue;
      }
      if (remaining < m_timeout.m_nWait) m_timeout.m_nWait = remaining;
    }
    Unlock();
  }
}

void CRecvProcess::SendKeepAlives() {
  for (int i = 0; i < 2; ++i) {
    uint8_t keepAlive[kControlLength] = {};
    qvutil::StoreLE64(keepAlive + kUidOffset, static_cast<uint64_t>(m_pConnection->Uid()));
    m_pConnection->SignAndSend(VOICE_MAGIC_KEEPALIVE, keepAlive, kControlLength);
    m_pConnection->Counters().keepAlivesSent.Bump();
  }
}

void CRecvProcess::LogDebug(const wchar_t* function, const wchar_t* message) const {
  if (!qvutil::logimpl::LoggingActive()) return;
  qvutil::logimpl::WriteLog(m_strClassName, function, qvutil::logimpl::kLogDebug, message);
}

}  // namespace qvnet
