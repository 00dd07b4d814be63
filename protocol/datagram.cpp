/*
 * Signs datagram headers with a token-keyed MD5 tag, checks that tag, builds control datagrams and
 * draws tick-seeded random numbers. SignHeader writes the token into the signature slot, hashes
 * the signed span, and overwrites the slot with the first four digest bytes; SignedWith repeats
 * that on a copy and compares.
 */
#include "protocol/datagram.h"

#include "platform/clock.h"
#include "util/byte_order.h"
#include "util/md5.h"

namespace qvnet {

void SignHeader(uint8_t* datagram, uint32_t token) {
  qvutil::StoreLE32(datagram + kSignatureOffset, token);
  qvutil::MD5Context context;
  qvutil::MD5Init(&context);
  qvutil::MD5Update(&context, datagram, kSignedLength);
  qvutil::MD5Final(&context);
  for (uint32_t i = 0; i < 4; ++i) datagram[kSignatureOffset + i] = context.digest[i];
}

bool SignedWith(const uint8_t* datagram, uint32_t token) {
  uint8_t header[kHeaderLength];
  // Working on a copy leaves the received datagram unchanged, since SignHeader writes into its
  // signature bytes.
  for (uint32_t i = 0; i < kHeaderLength; ++i) header[i] = datagram[i];
  SignHeader(header, token);
  for (uint32_t i = 0; i < 4; ++i) {
    if (header[kSignatureOffset + i] != datagram[kSignatureOffset + i]) return false;
  }
  return true;
}

void WriteSignedHeader(uint8_t* datagram, uint8_t kind, uint32_t number, uint32_t token) {
  datagram[kKindOffset] = kind;
  datagram[kReservedOffset] = 0;
  qvutil::StoreLE32(datagram + kNumberOffset, number);
  SignHeader(datagram, token);
}

void BuildControlDatagram(uint8_t (&out)[kControlLength], uint8_t kind, uint32_t number,
                          int64_t uid, uint32_t token) {
  // Zeroing first leaves any byte not written here as zero.
  for (uint8_t& byte : out) byte = 0;
  qvutil::StoreLE64(out + kUidOffset, static_cast<uint64_t>(uid));
  WriteSignedHeader(out, kind, number, token);
}

uint32_t RandomNumberFromTicks(uint32_t seedTick, uint32_t laterTick) {
  // The first value of the C runtime's linear congruential generator after
  // srand(seedTick): range 0 to 32767.
  const uint32_t state = seedTick * 214013u + 2531011u;
  const uint32_t r = (state >> 16) & 0x7FFFu;
  const uint32_t product = r * laterTick;
  // The product has already wrapped modulo 2^32; this modulus then only maps 4294967295 to 0.
  return product % 4294967295u;
}

uint32_t RandomNumber() {
  const uint32_t seedTick = qvplatform::TickCount();
  return RandomNumberFromTicks(seedTick, qvplatform::TickCount());
}

}  // namespace qvnet
