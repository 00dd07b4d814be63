// The datagram protocol between the client and its server: kinds, sizes and
// byte offsets. Every multi-byte field inside a datagram is little-endian.
#ifndef QVNT_PROTOCOL_WIRE_FORMAT_H_
#define QVNT_PROTOCOL_WIRE_FORMAT_H_

#include <cstdint>

namespace qvnet {

// Kinds (byte 0).
constexpr uint8_t VOICE_MAGIC_CONNECT = 234;
constexpr uint8_t VOICE_MAGIC_RESPONSE = 235;
constexpr uint8_t VOICE_MAGIC_KEEPALIVE = 236;
constexpr uint8_t VOICE_MAGIC_DATA = 237;
constexpr uint8_t VOICE_MAGIC_RESEND = 238;

// The common header, the first 10 bytes of every kind.
constexpr uint32_t kKindOffset = 0;
constexpr uint32_t kReservedOffset = 1;   // always 0 in what the client sends
constexpr uint32_t kNumberOffset = 2;     // 4 bytes: random value or sequence number
constexpr uint32_t kSignatureOffset = 6;  // 4 bytes: first 4 bytes of the MD5 digest
constexpr uint32_t kSignedLength = 10;    // bytes covered by the signature
constexpr uint32_t kHeaderLength = 10;

// Control datagrams (connect request, keep-alive, resend request).
constexpr uint32_t kUidOffset = 10;  // 8 bytes
constexpr uint32_t kControlLength = 18;

// Data datagrams.
constexpr uint32_t kHdrWordOffset = 18;  // 4 bytes
constexpr uint32_t kHdrByteOffset = 22;
constexpr uint32_t kPayloadOffset = 23;
constexpr uint32_t kDataHeaderLength = 23;

// Size limits.
constexpr uint32_t kMinDatagram = 10;
constexpr uint32_t kMaxDatagram = 1028;
constexpr uint32_t kMaxPayload = kMaxDatagram - kDataHeaderLength;  // 1005

}  // namespace qvnet

#endif  // QVNT_PROTOCOL_WIRE_FORMAT_H_
