// Socket set-up, the read of one datagram, and the connect handshake.
#include <cstring>

#include "client/connection.h"
#include "client/datagram.h"
#include "client/server_address_text.h"
#include "util/byte_order.h"
#include "util/logging/log_event.h"

namespace qvnet {

using qvutil::logimpl::kLogDebug;
using qvutil::logimpl::kLogError;

int CConnection::InitUdpSocket() {
  if (m_udpsock != qvplatform::kInvalidSocket) return 1;
  m_udpsock = qvplatform::OpenUdpSocket();
  if (m_udpsock == qvplatform::kInvalidSocket) {
    LogFormat(L"InitUdpSocket", kLogError, L"UDP socket() failed[%d]",
              qvplatform::LastSocketError());
    return 0;
  }
  if (!qvplatform::DisableConnectionResetReports(m_udpsock)) {
    LogFormat(L"InitUdpSocket", kLogError, L"UDP socket WSAIoctl() failed[%d]",
              qvplatform::LastSocketError());
    return 0;
  }
  // The results of the options are not looked at: the socket works without.
  qvplatform::SetReceiveBufferSize(m_udpsock, kSocketReceiveBuffer);
  qvplatform::SetSendBufferSize(m_udpsock, kSocketSendBuffer);
  qvplatform::SetAbortiveClose(m_udpsock);
  qvplatform::SetReuseAddress(m_udpsock, false);
  return 1;
}

int CConnection::ReadUdpPacket(uint8_t** datagram, bool* socketFailed) {
  std::memset(m_recvBuffer, 0, sizeof(m_recvBuffer));
  const qvplatform::ReceiveResult result =
      qvplatform::ReceiveFrom(m_udpsock, m_recvBuffer, kMaxDatagram);
  *socketFailed = result.status == qvplatform::ReceiveStatus::kError;
  const int length = result.status == qvplatform::ReceiveStatus::kOk ? result.length : -1;
  if (length < static_cast<int>(kMinDatagram) || length > static_cast<int>(kMaxDatagram)) {
    LogFormat(L"ReadUdpPacket", kLogError, L"I/O error while reading socket[numBytes:%d]", length);
    return -1;
  }
  *datagram = m_recvBuffer;
  return length;
}

int CConnection::HandleUdpResp(const uint8_t* datagram) {
  const int64_t uid = static_cast<int64_t>(qvutil::LoadLE64(datagram + kUidOffset));
  if (datagram[kKindOffset] != VOICE_MAGIC_RESPONSE) {
    LogFormat(L"HandleUdpResp", kLogError, L"HandleUdpResp error magic[%d] != VOICE_MAGIC_RESPONSE",
              static_cast<int>(datagram[kKindOffset]));
    return 0;
  }
  const int64_t expected = Uid();
  if (uid != expected) {
    LogFormat(L"HandleUdpResp", kLogError, L"HandleUdpResp error uid[%lld] != m_uid[%lld]",
              static_cast<long long>(uid), static_cast<long long>(expected));
    return 0;
  }
  return 1;
}

int CConnection::UdpConnect(uint32_t address, uint16_t port) {
  CloseSocket();
  if (!InitUdpSocket()) return 0;

  m_serverAddr.address_be = address;
  m_serverAddr.port_be = port;

  const ServerAddressText text = DescribeServerAddress(address, port);

  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    uint8_t request[kControlLength] = {};
    qvutil::StoreLE64(request + kUidOffset, static_cast<uint64_t>(Uid()));
    SignAndSend(VOICE_MAGIC_CONNECT, request, kControlLength);

    for (int wait = 0; wait < kWaitsPerAttempt; ++wait) {
      bool readable = false;
      if (qvplatform::WaitReadable(m_udpsock, kWaitMs, &readable) <= 0 || !readable) continue;
      uint8_t* response = nullptr;
      bool socketFailed = false;
      if (ReadUdpPacket(&response, &socketFailed) < 0) break;
      if (!HandleUdpResp(response)) break;
      LogFormat(L"UdpConnect", kLogDebug,
                L"Retry %d times connected to datagram server %d : %d -- %ls : %d", attempt,
                text.address, text.port, text.dotted.c_str(), text.hostPort);
      return 1;
    }
  }
  LogFormat(L"UdpConnect", kLogError, L"Retry %d times UdpConnect failed %d : %d -- %ls : %d",
            kConnectAttempts, text.address, text.port, text.dotted.c_str(), text.hostPort);
  return 0;
}

}  // namespace qvnet
