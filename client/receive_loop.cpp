// The receive thread: waits for the server's datagrams, hands data to the
// host, asks for missing data, and answers the server's resend requests.
#include <cstring>

#include "client/connection.h"
#include "client/datagram.h"
#include "platform/clock.h"
#include "platform/host_call.h"
#include "util/byte_order.h"
#include "util/logging/log_event.h"

namespace qvnet {

using qvutil::logimpl::kLogError;

namespace {
constexpr int32_t kNotifySource = 1;
}  // namespace

int32_t CConnection::Run() {
  for (;;) {
    if (StopRequested()) {
      Log(L"Run", kLogError, L"Receive thread end");
      return 1;
    }
    const bool connected = m_bConnect.load();
    const qvplatform::SocketHandle socket = connected ? m_udpsock : qvplatform::kInvalidSocket;
    bool readable = false;
    const int ready = qvplatform::WaitReadable(socket, kReceiveWaitMs, &readable);
    if (ready == 0) continue;
    if (ready < 0) {
      if (StopRequested()) {
        Log(L"Run", kLogError, L"select < 0 Receive thread end");
        return 1;
      }
      LogFormat(L"Run", kLogError, L"select < 0 [%d]", qvplatform::LastSocketError());
      return 0;
    }
    if (!m_bConnect.load() || !readable) {
      Log(L"Run", kLogError,
          L"Socket error while select !m_bConnect or !FD_ISSET(m_udpsock, &fdset)");
      continue;
    }
    uint8_t* datagram = nullptr;
    bool socketFailed = false;
    const int length = ReadUdpPacket(&datagram, &socketFailed);
    if (length >= 0) {
      HandlePacket(datagram, length);
      continue;
    }
    // A datagram of a length outside 10..1028 has been logged and dropped; only
    // a failed receive ends the loop.
    if (!socketFailed) continue;
    if (StopRequested()) {
      Log(L"Run", kLogError, L"ReadUdpPacket abort thread end");
      return 1;
    }
    Log(L"Run", kLogError, L"ReadUdpPacket ret == -1 thread end");
    return 0;
  }
}

int CConnection::HandlePacket(const uint8_t* datagram, int length) {
  switch (datagram[kKindOffset]) {
    case VOICE_MAGIC_DATA:
      if (m_bConnect.load()) HandleData(datagram, length);
      break;
    case VOICE_MAGIC_RESEND:
      HandleResendRequest(datagram);
      break;
    default:
      LogFormat(L"HandlePacket", kLogError, L"Error [magic: 0x%x]",
                static_cast<unsigned>(datagram[kKindOffset]));
      break;
  }
  return 1;
}

void CConnection::Notify(int32_t code, NetTransPacket* packet, uint32_t number) {
  if (m_pfnNotify == nullptr) return;
  qvplatform::CallHostNotify(m_pfnNotify, kNotifySource, code, packet, number);
}

void CConnection::HandleData(const uint8_t* datagram, int length) {
  if (length < static_cast<int>(kDataHeaderLength)) {
    LogFormat(L"HandleData", kLogError, L"Data datagram too short[numBytes:%d]", length);
    return;
  }
  const uint32_t sequence = qvutil::LoadLE32(datagram + kNumberOffset);

  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.hostValue0 = m_dwHost0.load(std::memory_order_relaxed);
  packet.hostValue1 = m_dwHost1.load(std::memory_order_relaxed);

  // Numbers are compared as 32-bit serial numbers, so the window, the late
  // test and the maximum behave across the wrap as anywhere else.
  if (m_bRecvSeqValid &&
      static_cast<int32_t>(m_nRecvSeq - sequence) >= static_cast<int32_t>(kGapWindow)) {
    packet.hdrWord = sequence;
    Notify(VOICE_NOTIFY_LATE, &packet, m_nRecvSeq);
    return;
  }

  packet.uid = static_cast<int64_t>(qvutil::LoadLE64(datagram + kUidOffset));
  packet.hdrWord = qvutil::LoadLE32(datagram + kHdrWordOffset);
  packet.hdrByte = datagram[kHdrByteOffset];
  packet.data = m_recvBuffer + kPayloadOffset;
  packet.dataLen = static_cast<uint32_t>(length) - kDataHeaderLength;
  packet.recvTime = qvplatform::MultimediaTime();
  Notify(VOICE_NOTIFY_DATA, &packet, sequence);

  if (m_bRecvSeqValid && SeqAfter(sequence, m_nRecvSeq + 1)) {
    // Ask for at most the 16 numbers just before this one.
    uint32_t start = m_nRecvSeq + 1;
    if (SeqAfter(sequence - kGapWindow, start)) start = sequence - kGapWindow;
    packet.hdrWord = sequence;
    Notify(VOICE_NOTIFY_GAP, &packet, m_nRecvSeq);
    for (uint32_t missing = start; missing != sequence; ++missing) SendResendRequest(missing);
  }

  if (!m_bRecvSeqValid || SeqAfter(sequence, m_nRecvSeq)) m_nRecvSeq = sequence;
  m_bRecvSeqValid = true;
}

void CConnection::SendResendRequest(uint32_t sequence) {
  uint8_t request[kControlLength];
  BuildControlDatagram(request, VOICE_MAGIC_RESEND, sequence, Uid(), Token());
  qvplatform::SendTo(m_udpsock, m_serverAddr, request, kControlLength);
  qvplatform::SendTo(m_udpsock, m_serverAddr, request, kControlLength);
}

void CConnection::HandleResendRequest(const uint8_t* datagram) {
  const uint32_t asked = qvutil::LoadLE32(datagram + kNumberOffset);
  uint8_t copy[kMaxDatagram];
  uint32_t length = 0;
  uint32_t held = 0;
  {
    qvplatform::ScopedLock guard(m_sendLock);
    const SendSlot& slot = m_sendRing[asked % kSendRingSize];
    held = qvutil::LoadLE32(slot.bytes + kNumberOffset);
    if (held == asked && slot.length > 0) {
      length = slot.length;
      std::memcpy(copy, slot.bytes, length);
    }
  }
  // Only the datagram the server asked for is sent, byte for byte as it first
  // went out; a slot that holds another number (or nothing) sends nothing.
  if (length > 0) qvplatform::SendTo(m_udpsock, m_serverAddr, copy, length);

  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.hostValue0 = m_dwHost0.load(std::memory_order_relaxed);
  packet.hostValue1 = m_dwHost1.load(std::memory_order_relaxed);
  packet.hdrWord = asked;
  Notify(VOICE_NOTIFY_RESENT, &packet, held);
}

}  // namespace qvnet
