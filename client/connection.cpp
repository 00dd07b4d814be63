// Construction, destruction and the interface operations of CConnection
// that manage its life: QueryInterface, SetUserInfo, Connect, Disconnect.
#include "client/connection.h"

#include <cstring>

#include "client/logging_switch.h"
#include "platform/thread.h"
#include "util/logging/log_event.h"
#include "util/logging/write_log.h"

namespace qvnet {

using qvutil::logimpl::kLogDebug;
using qvutil::logimpl::kLogError;

namespace {
// Client objects alive in the process, for the library's tests.
std::atomic<int32_t> g_liveClients{0};
}  // namespace

int32_t CConnection::LiveCount() { return g_liveClients.load(); }

CConnection::CConnection(NetTransNotifyProc notify) : m_pfnNotify(notify) {
  g_liveClients.fetch_add(1);
  m_strClassName = L"CConnection";
  std::memset(m_sendRing, 0, sizeof(m_sendRing));
  std::memset(m_recvBuffer, 0, sizeof(m_recvBuffer));
  m_recvProcess.m_pConnection = this;
  // A lock or an event the system could not make would silently do nothing;
  // such an object is destroyed before anybody uses it, and it leaves the
  // process's logger alone.
  if (!m_sendLock.ok() || !Usable() || !m_recvProcess.Complete()) return;
  m_bComplete = true;
  if (!StartLoggingIfAsked()) return;
  Log(L"Construct", kLogDebug, L"CConnection Construct");
}

CConnection::~CConnection() {
  if (!m_bComplete) return;
  Disconnect();
  // A Disconnect from inside the notification function may have left the
  // receive thread finishing; it is waited for unless this is that thread.
  if (!m_bDestroyOnRunEnd) Stop();
  CloseSocket();
  // Written once both threads have ended, so that it is the object's last
  // record, after theirs, and the log of a run ends with it.
  Log(L"~CConnection", kLogDebug, L"CConnection Destruct");
  StopLogging();
  g_liveClients.fetch_sub(1);
}

void CConnection::FinalRelease() {
  if (OnReceiveThread()) {
    // The host released its last reference inside the notification function:
    // the object ends on this thread once the loop has returned.
    m_bDestroyOnRunEnd = true;
    Disconnect();
    CThreadJob::RequestStop();
    return;
  }
  delete this;
}

void CConnection::OnRunEnded() {
  if (m_bDestroyOnRunEnd) delete this;
}

int32_t CConnection::QueryInterface(const QVNetTransIID* iid, void** object) {
  if (object != nullptr && iid != nullptr && SameIid(*iid, InterfaceId<INetTransStats>::Get())) {
    *object = static_cast<INetTransStats*>(&m_stats);
    AddRef();
    return QVNT_S_OK;
  }
  if (object != nullptr && iid != nullptr && SameIid(*iid, InterfaceId<INetTransOptions>::Get())) {
    *object = static_cast<INetTransOptions*>(&m_options);
    AddRef();
    return QVNT_S_OK;
  }
  return CQVCOMObject<INetTransCOM>::QueryInterface(iid, object);
}

int32_t CConnection::SetUserInfo(uint32_t hostValue0, uint32_t hostValue1, uint32_t uidLow,
                                 uint32_t uidHigh, uint32_t token) {
  m_dwHost0.store(hostValue0, std::memory_order_relaxed);
  m_dwHost1.store(hostValue1, std::memory_order_relaxed);
  const uint64_t uid = (static_cast<uint64_t>(uidHigh) << 32) | uidLow;
  m_uid.store(static_cast<int64_t>(uid), std::memory_order_relaxed);
  m_dwToken.store(token, std::memory_order_relaxed);
  return 0;
}

int32_t CConnection::Connect(uint32_t address, uint32_t port) {
  // On the receive thread the restart below would wait for itself.
  if (OnReceiveThread()) return -1;
  try {
    // A second Connect would otherwise replace the socket under the running
    // threads, and the receive thread could swallow the connect response.
    // The Stop calls end a loop that a Disconnect from inside the
    // notification function left finishing.
    Disconnect();
    m_recvProcess.Stop();
    Stop();
    ResetReceiveState();
    m_bRecvFailed.store(false);

    if (!UdpConnect(address, static_cast<uint16_t>(port & 0xFFFFu))) return -1;

    // Without it a stop is still noticed within the loop's wait.
    m_wake.Open();

    if (!m_recvProcess.Start(true)) {
      Log(L"Connect", kLogError, L"Keep-alive thread could not be started");
      return -1;
    }
    {
      qvplatform::ScopedLock guard(m_sendLock);
      m_bConnect.store(true);
    }
    // Running from here on, as the statistics see it; the loop clears the
    // flag when it ends.
    m_bRecvRunning.store(true);
    if (!Start(true)) {
      m_bRecvRunning.store(false);
      {
        qvplatform::ScopedLock guard(m_sendLock);
        m_bConnect.store(false);
      }
      m_recvProcess.Stop();
      Log(L"Connect", kLogError, L"Receive thread could not be started");
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;  // no memory for a log text or an address text
  }
}

int32_t CConnection::Disconnect() {
  if (!m_bConnect.load()) return 0;
  m_recvProcess.Stop();
  if (OnReceiveThread()) {
    // Inside the notification function: the loop ends when it returns (its
    // wake-up socket stays until the next Connect or the destruction).
    CThreadJob::RequestStop();
  } else {
    // A notification running on the receive thread is waited for.
    Stop();
    m_wake.Close();
  }
  {
    qvplatform::ScopedLock guard(m_sendLock);
    m_bConnect.store(false);
    CloseSocket();
    m_nSendSeq = 0;
    std::memset(m_sendRing, 0, sizeof(m_sendRing));
  }
  ResetReceiveState();
  return 0;
}

void CConnection::ResetReceiveState() {
  m_nRecvSeq = 0;
  m_bRecvSeqValid = false;
  m_nRecvSeen = 0;
  m_probation.Reset();
  m_resendSchedule.Reset();
  m_streamTiming.Reset();
  m_nEarlyAsked = 0;
}

void CConnection::RequestStop() {
  CThreadJob::RequestStop();
  WakeReceiveThread();
}

void CConnection::WakeReceiveThread() {
  // The loop may sleep in its wait for up to its whole time-out; one byte to
  // its wake-up socket ends the wait at once.
  if (!m_bRecvRunning.load() || OnReceiveThread()) return;
  m_wake.Signal();
}

bool CConnection::OnReceiveThread() const {
  const uint32_t id = m_dwRecvThreadId.load();
  return id != 0 && id == qvplatform::CurrentThreadId();
}

void CConnection::CloseSocket() {
  if (m_udpsock == qvplatform::kInvalidSocket) return;
  qvplatform::CloseSocket(m_udpsock);
  m_udpsock = qvplatform::kInvalidSocket;
}

void CConnection::Log(const wchar_t* function, int32_t level, std::wstring_view message) const {
  if (!qvutil::logimpl::LoggingActive()) return;
  try {
    qvutil::logimpl::WriteLog(m_strClassName, function, level, message);
  } catch (...) {
    // Logging never disturbs the transport.
  }
}

void CConnection::LogSuppressed(const NetworkRecordText& text, uint32_t count) const {
  LogFormat(text.function, text.level, L"%u more records \"%ls\" suppressed", count, text.format);
}

void CConnection::FlushSuppressedRecords() {
  if (!m_networkLogLimiter.AnySuppressed()) return;
  const uint32_t now = qvplatform::TickCount();
  for (int i = 0; i < static_cast<int>(NetworkRecord::kCount); ++i) {
    const NetworkRecord record = static_cast<NetworkRecord>(i);
    const uint32_t count = m_networkLogLimiter.TakeSuppressed(record, now);
    if (count != 0) LogSuppressed(TextOf(record), count);
  }
}

}  // namespace qvnet
