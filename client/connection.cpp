// Construction, destruction and the interface operations of CConnection
// that manage its life: SetUserInfo, Connect, Disconnect.
#include "client/connection.h"

#include <cstring>

#include "client/logging_switch.h"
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
  if (!StartLoggingIfAsked()) return;
  Log(L"Construct", kLogDebug, L"CConnection Construct");
}

CConnection::~CConnection() {
  Log(L"~CConnection", kLogDebug, L"CConnection Destruct");
  Disconnect();
  CloseSocket();
  StopLogging();
  g_liveClients.fetch_sub(1);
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
  // A second Connect would otherwise replace the socket under the running
  // threads, and the receive thread could swallow the connect response.
  if (m_bConnect.load()) Disconnect();

  if (!UdpConnect(address, static_cast<uint16_t>(port & 0xFFFFu))) return -1;

  if (!m_recvProcess.Start(true)) {
    Log(L"Connect", kLogError, L"Keep-alive thread could not be started");
    return -1;
  }
  m_bConnect.store(true);
  if (!Start(true)) {
    m_bConnect.store(false);
    m_recvProcess.Stop();
    Log(L"Connect", kLogError, L"Receive thread could not be started");
    return -1;
  }
  return 0;
}

int32_t CConnection::Disconnect() {
  if (!m_bConnect.load()) return 0;
  m_recvProcess.Stop();
  Stop();
  CloseSocket();
  m_bConnect.store(false);
  m_nRecvSeq = 0;
  m_bRecvSeqValid = false;
  qvplatform::ScopedLock guard(m_sendLock);
  m_nSendSeq = 0;
  std::memset(m_sendRing, 0, sizeof(m_sendRing));
  return 0;
}

void CConnection::CloseSocket() {
  if (m_udpsock == qvplatform::kInvalidSocket) return;
  qvplatform::CloseSocket(m_udpsock);
  m_udpsock = qvplatform::kInvalidSocket;
}

void CConnection::Log(const wchar_t* function, int32_t level, const std::wstring& message) const {
  if (!qvutil::logimpl::LoggingActive()) return;
  try {
    qvutil::logimpl::WriteLog(m_strClassName, function, level, message);
  } catch (...) {
    // Logging never disturbs the transport.
  }
}

}  // namespace qvnet
