// Socket set-up, the read of one datagram, the checks every received datagram
// passes, and the connect handshake.
#include <cstring>

#include "client/connection.h"
#include "client/server_address_text.h"
#include "platform/clock.h"
#include "protocol/datagram.h"
#include "util/byte_order.h"
#include "util/logging/log_event.h"

namespace qvnet {

using qvutil::logimpl::kLogDebug;
using qvutil::logimpl::kLogError;

namespace {

bool SameEndpoint(const qvplatform::Ipv4Endpoint& a, const qvplatform::Ipv4Endpoint& b) {
  return a.address_be == b.address_be && a.port_be == b.port_be;
}

// The address bytes in network order and the port number, for the
// foreign-sender record.
uint32_t AddressByte(uint32_t address_be, int index) {
  return reinterpret_cast<const uint8_t*>(&address_be)[index];
}
uint32_t PortNumber(uint16_t port_be) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&port_be);
  return (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
}

}  // namespace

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

qvplatform::ReceiveResult CConnection::ReadUdpPacket() {
  std::memset(m_recvBuffer, 0, sizeof(m_recvBuffer));
  return qvplatform::ReceiveFrom(m_udpsock, m_recvBuffer, kMaxDatagram);
}

int CConnection::AcceptDatagram(const qvplatform::ReceiveResult& received) {
  // Only the server's datagrams count. Whoever else can reach the port is
  // ignored before anything of the datagram is looked at.
  if (!SameEndpoint(received.from, m_serverAddr)) {
    m_counters.droppedForeignSender.Bump();
    const uint32_t address = received.from.address_be;
    LogNetwork(NetworkRecord::kForeignSender, AddressByte(address, 0), AddressByte(address, 1),
               AddressByte(address, 2), AddressByte(address, 3), PortNumber(received.from.port_be));
    return -1;
  }
  m_dwLastServerTick.store(qvplatform::TickCount(), std::memory_order_relaxed);
  const int length = received.status == qvplatform::ReceiveStatus::kOk ? received.length : -1;
  if (length < static_cast<int>(kMinDatagram) || length > static_cast<int>(kMaxDatagram)) {
    m_counters.droppedBadLength.Bump();
    LogNetwork(NetworkRecord::kBadLength, length);
    return -1;
  }
  return length;
}

bool CConnection::SignedByServer(const uint8_t* datagram) {
  if (!m_bVerifyServer.load(std::memory_order_relaxed)) return true;
  if (SignedWith(datagram, Token())) return true;
  m_counters.droppedBadSignature.Bump();
  LogNetwork(NetworkRecord::kBadSignature, static_cast<unsigned>(datagram[kKindOffset]),
             static_cast<unsigned>(qvutil::LoadLE32(datagram + kNumberOffset)));
  return false;
}

int CConnection::HandleUdpResp(const uint8_t* datagram) {
  const int64_t uid = static_cast<int64_t>(qvutil::LoadLE64(datagram + kUidOffset));
  if (datagram[kKindOffset] != VOICE_MAGIC_RESPONSE) {
    LogNetwork(NetworkRecord::kWrongResponse, static_cast<int>(datagram[kKindOffset]));
    return 0;
  }
  const int64_t expected = Uid();
  if (uid != expected) {
    LogNetwork(NetworkRecord::kWrongUid, static_cast<long long>(uid),
               static_cast<long long>(expected));
    return 0;
  }
  return 1;
}

void CConnection::SendConnectRequest(HandshakeRequests* sent) {
  uint8_t request[kControlLength] = {};
  qvutil::StoreLE64(request + kUidOffset, static_cast<uint64_t>(Uid()));
  const uint32_t tick = qvplatform::TickCount();
  SignAndSend(VOICE_MAGIC_CONNECT, request, kControlLength);
  if (sent->count < HandshakeRequests::kMax) {
    sent->number[sent->count] = qvutil::LoadLE32(request + kNumberOffset);
    sent->tick[sent->count] = tick;
    ++sent->count;
  }
}

bool CConnection::HandshakeRequests::RoundTrip(const uint8_t* response, uint32_t now,
                                               uint32_t* ms) const {
  // Karn's rule: a sample only from the one request the response can belong
  // to. A server that carries the request's number back (the reference
  // server does) names it, unless two requests drew the same number; else
  // only a response while one request is out is unambiguous.
  const uint32_t number = qvutil::LoadLE32(response + kNumberOffset);
  int match = -1;
  for (int i = 0; i < count; ++i) {
    if (this->number[i] != number) continue;
    if (match >= 0) return false;
    match = i;
  }
  if (match < 0 && count == 1) match = 0;
  if (match < 0) return false;
  *ms = now - tick[match];
  return true;
}

int CConnection::UdpConnect(uint32_t address, uint16_t port) {
  CloseSocket();
  if (!InitUdpSocket()) return 0;

  m_serverAddr.address_be = address;
  m_serverAddr.port_be = port;
  // Connected from the first request on: every send is a plain send, and the
  // system drops whatever comes from another address or port before it
  // reaches the client.
  if (!qvplatform::ConnectTo(m_udpsock, m_serverAddr)) {
    LogFormat(L"UdpConnect", kLogError, L"UDP socket connect() failed[%d]",
              qvplatform::LastSocketError());
    return 0;
  }
  {
    qvplatform::ScopedLock guard(m_sendLock);
    m_bSegmentSends = qvplatform::SegmentationOffered(m_udpsock);
  }

  const ServerAddressText text = DescribeServerAddress(address, port);
  // The handshake gives the first round trip sample for timed re-requests.
  m_rtt.Reset();
  m_nLoggedRoundTripMs = 0xFFFFFFFFu;
  constexpr uint32_t kAttemptMs = kWaitsPerAttempt * kWaitMs;

  HandshakeRequests sent;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    SendConnectRequest(&sent);

    // Six waits of 50 ms. No datagram ends the attempt early, nor uses up a
    // wait, but none can stretch it either: it ends when its time is up. So
    // junk, even from the server's address, cannot use the attempts up
    // while the server answers. Another transient receive error uses up a
    // wait.
    // The first datagram from the server that is not an acceptable response
    // makes the client ask once more at once, within the attempt: it is
    // often data the server sent after an answer that got lost, and waiting
    // out the attempt would cost the host those frames. A port-unreachable
    // report neither uses up a wait nor ends the attempt.
    bool askedAgain = false;
    const uint32_t attemptStart = qvplatform::TickCount();
    int waitsLeft = kWaitsPerAttempt;
    while (waitsLeft > 0) {
      const uint32_t elapsed = qvplatform::TickCount() - attemptStart;
      if (elapsed >= kAttemptMs) break;
      const uint32_t waitMs = kAttemptMs - elapsed < kWaitMs ? kAttemptMs - elapsed : kWaitMs;
      bool readable = false;
      if (qvplatform::WaitReadable(m_udpsock, waitMs, &readable) <= 0 || !readable) {
        --waitsLeft;
        continue;
      }
      const qvplatform::ReceiveResult received = ReadUdpPacket();
      if (received.status == qvplatform::ReceiveStatus::kError) {
        const int error = qvplatform::LastSocketError();
        LogNetwork(NetworkRecord::kBadLength, -1);
        if (!qvplatform::IsTransientSocketError(error)) break;
        NoteReceiveError(error);
        // A port-unreachable report (anyone can send them) costs the attempt
        // nothing: it ends when its time is up, not sooner.
        if (!qvplatform::IsPortUnreachableError(error)) --waitsLeft;
        continue;
      }
      if (!SameEndpoint(received.from, m_serverAddr)) {
        AcceptDatagram(received);  // counts and logs the foreign datagram
        continue;
      }
      const int length = AcceptDatagram(received);
      // A forgery (with the check on) is dropped as if it had not come: it
      // neither counts as a wrong response nor makes the client ask again.
      if (length >= 0 && !SignedByServer(m_recvBuffer)) continue;
      if (length < 0 || !HandleUdpResp(m_recvBuffer)) {
        m_counters.wrongConnectResponses.Bump();
        if (!askedAgain) SendConnectRequest(&sent);
        askedAgain = true;
        continue;
      }
      uint32_t roundTrip = 0;
      if (sent.RoundTrip(m_recvBuffer, qvplatform::TickCount(), &roundTrip)) {
        m_rtt.Sample(roundTrip);
      }
      LogFormat(L"UdpConnect", kLogDebug,
                L"Retry %d times connected to datagram server %d : %d -- %ls : %d", attempt,
                text.address, text.port, text.dotted.c_str(), text.hostPort);
      NoteRoundTrip();
      return 1;
    }
  }
  LogFormat(L"UdpConnect", kLogError, L"Retry %d times UdpConnect failed %d : %d -- %ls : %d",
            kConnectAttempts, text.address, text.port, text.dotted.c_str(), text.hostPort);
  return 0;
}

}  // namespace qvnet
