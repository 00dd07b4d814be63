// Send and SignAndSend: numbering, the send ring and the redundant re-send.
#include <cstring>

#include "client/connection.h"
#include "client/datagram.h"
#include "util/byte_order.h"

namespace qvnet {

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
  uint32_t number;
  if (kind == VOICE_MAGIC_DATA) {
    // Every data datagram goes out a second time just before the next one.
    qvplatform::ScopedLock guard(m_sendLock);
    const uint32_t previous = m_nSendSeq - 1;
    const SendSlot& slot = m_sendRing[previous % kSendRingSize];
    if (slot.length > 0 && qvutil::LoadLE32(slot.bytes + kNumberOffset) == previous) {
      m_counters.secondCopiesSent.Bump();
      SendToServer(slot.bytes, slot.length);
    }
    number = m_nSendSeq;
    m_counters.dataSent.Bump();
  } else {
    number = RandomNumber();
  }
  WriteSignedHeader(datagram, kind, number, Token());
  SendToServer(datagram, length);
  return 1;
}

}  // namespace qvnet
