/*
 * Builds and checks datagrams as the server side would. Little-endian helpers write and read
 * fields of a given width in a Bytes buffer. Header places the kind at byte 0, the number at bytes
 * 2..5 and the token-0 signature at bytes 6..9, and the public builders write their fields after
 * it. A signature is the first four bytes of OracleMd5 over bytes 0..5 followed by the token.
 */
#include "tests/support/wire.h"

#include "tests/support/md5_oracle.h"

namespace qvtest {
namespace {

// Writes the low `width` bytes, least significant first, into a buffer the caller has already
// sized: 0x01020304 with width 4 gives 04 03 02 01.
void PutLE(Bytes& out, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const Bytes& in, size_t offset, int width) {
  uint64_t value = 0;
  // Reads from the highest byte down, so the first byte ends up least significant; there is no
  // bounds check.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | in[offset + i];
  return value;
}

Bytes Header(uint8_t kind, uint32_t number, size_t length) {
  Bytes out(length, 0);
  out[0] = kind;
  PutLE(out, 2, number, 4);
  // Signing before the builders fill bytes 10 onward is correct, because the hash covers only
  // bytes 0..5.
  const std::array<uint8_t, 4> signature = ExpectedSignature(out, 0);
  for (int i = 0; i < 4; ++i) out[6 + i] = signature[i];
  return out;
}

}  // namespace

std::array<uint8_t, 4> ExpectedSignature(const Bytes& datagram, uint32_t token) {
  uint8_t header[10];
  // at() throws std::out_of_range for datagrams shorter than 6 bytes.
  for (int i = 0; i < 6; ++i) header[i] = datagram.at(i);
  for (int i = 0; i < 4; ++i) header[6 + i] = static_cast<uint8_t>(token >> (8 * i));
  const std::array<uint8_t, 16> digest = OracleMd5(header, sizeof(header));
  return {digest[0], digest[1], digest[2], digest[3]};
}

bool SignatureValid(const Bytes& datagram, uint32_t token) {
  // Datagrams too short to hold bytes 6..9 count as invalid instead of throwing.
  if (datagram.size() < 10) return false;
  const std::array<uint8_t, 4> expected = ExpectedSignature(datagram, token);
  for (int i = 0; i < 4; ++i) {
    if (datagram[6 + i] != expected[i]) return false;
  }
  return true;
}

uint32_t NumberOf(const Bytes& datagram) { return static_cast<uint32_t>(GetLE(datagram, 2, 4)); }

int64_t UidOf(const Bytes& datagram) { return static_cast<int64_t>(GetLE(datagram, 10, 8)); }

Bytes MakeConnectResponse(int64_t uid) {
  Bytes out = Header(235, 0, 18);
  PutLE(out, 10, static_cast<uint64_t>(uid), 8);
  return out;
}

Bytes MakeData(uint32_t sequence, int64_t uid, uint32_t hdrWord, uint8_t hdrByte,
               const Bytes& payload) {
  // The 23-byte layout is: uid at 10..17, hdrWord at 18..21, hdrByte at 22, then the payload.
  Bytes out = Header(237, sequence, 23);
  PutLE(out, 10, static_cast<uint64_t>(uid), 8);
  PutLE(out, 18, hdrWord, 4);
  out[22] = hdrByte;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes MakeResendRequest(uint32_t sequence) { return Header(238, sequence, 18); }

Bytes Resigned(Bytes datagram, uint32_t token) {
  const std::array<uint8_t, 4> signature = ExpectedSignature(datagram, token);
  // at() throws for datagrams shorter than 10 bytes.
  for (int i = 0; i < 4; ++i) datagram.at(6 + i) = signature[i];
  return datagram;
}

}  // namespace qvtest
