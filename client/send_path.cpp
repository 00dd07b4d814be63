// Send and SignAndSend: numbering, the send ring and the redundant re-send.
#include <cstring>

#include "client/connection.h"
#include "protocol/datagram.h"
#include "util/byte_order.h"

namespace qvnet {

namespace {

// Adds the ring slot to the batch when it still holds datagram `number`.
bool AddIfHeld(const SendSlot& slot, uint32_t number, qvplatform::OutgoingDatagram* batch,
               int* count) {
  if (slot.length == 0 || qvutil::LoadLE32(slot.bytes + kNumberOffset) != number) return false;
  batch[*count].data = slot.bytes;
  batch[*count].length = slot.length;
  ++*count;
  return true;
}

}  // namespace

int32_t CConnection::Send(NetTransPacket* packet) {
  if (packet == nullptr || packet->data == nullptr) return -1;
  if (packet->dataLen == 0 || packet->dataLen > kMaxPayload) return -1;

  const uint32_t length = kDataHeaderLength + packet->dataLen;
  qvplatform::ScopedLock guard(m_sendLock);
  // Not connected, or the receive loop ended on an unusable socket: nothing
  // would arrive, so nothing is numbered or sent.
  if (!m_bConnect.load() || m_bRecvFailed.load()) return -1;
  SendSlot& slot = m_sendRing[m_nSendSeq % kSendRingSize];
  slot.length = length;
  qvutil::StoreLE64(slot.bytes + kUidOffset, static_cast<uint64_t>(packet->uid));
  qvutil::StoreLE32(slot.bytes + kHdrWordOffset, packet->hdrWord);
  slot.bytes[kHdrByteOffset] = packet->hdrByte;
  std::memcpy(slot.bytes + kPayloadOffset, packet->data, packet->dataLen);
  SignAndSend(VOICE_MAGIC_DATA, slot.bytes, length);
  ++m_nSendSeq;
  return 0;
}

int CConnection::SignAndSend(uint8_t kind, uint8_t* datagram, uint32_t length) {
  if (kind != VOICE_MAGIC_DATA) {
    WriteSignedHeader(datagram, kind, RandomNumber(), Token());
    SendToServer(datagram, length);
    return 1;
  }
  // Every data datagram goes out a second time just before the next one, and
  // with an extra copy distance K once more right after the one K later; they
  // leave in one batch: one system call with segmentation offload where the
  // platform has it and the lengths allow.
  qvplatform::ScopedLock guard(m_sendLock);
  qvplatform::OutgoingDatagram batch[3];
  int count = 0;
  const uint32_t previous = m_nSendSeq - 1;
  if (AddIfHeld(m_sendRing[previous % kSendRingSize], previous, batch, &count)) {
    m_counters.secondCopiesSent.Bump();
  }
  m_counters.dataSent.Bump();
  WriteSignedHeader(datagram, kind, m_nSendSeq, Token());
  batch[count].data = datagram;
  batch[count].length = length;
  ++count;
  const uint32_t distance = m_nExtraCopyDistance.load(std::memory_order_relaxed);
  const uint32_t earlier = m_nSendSeq - distance;
  if (distance != 0 && AddIfHeld(m_sendRing[earlier % kSendRingSize], earlier, batch, &count)) {
    m_counters.extraCopiesSent.Bump();
  }
  SendToServer(batch, count, &m_bSegmentSends);
  return 1;
}

void CConnection::SendToServer(const qvplatform::OutgoingDatagram* batch, int count,
                               bool* segment) {
  // A port-unreachable report pending on the socket fails the next send
  // instead of it: the report is used up and the datagram never left. So
  // what failed goes out again, a few times at most, since anyone can send
  // such reports faster than the client sends.
  constexpr int kSendsAfterReports = 4;
  int done = 0;
  for (int round = 0;; ++round) {
    const int sent = qvplatform::SendConnectedBatch(m_udpsock, batch + done, count - done, segment);
    done += sent > 0 ? sent : 0;
    if (done >= count) return;
    const int error = qvplatform::LastSocketError();
    if (!qvplatform::IsPortUnreachableError(error) || round == kSendsAfterReports) {
      CountSendErrors(static_cast<uint64_t>(count - done), error);
      return;
    }
    m_counters.portUnreachableReports.Bump();
  }
}

void CConnection::SendToServer(const uint8_t* datagram, uint32_t length) {
  const qvplatform::OutgoingDatagram one{datagram, length};
  bool segment = false;
  SendToServer(&one, 1, &segment);
}

}  // namespace qvnet
