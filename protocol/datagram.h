// Building and signing datagrams.
#ifndef QVNT_PROTOCOL_DATAGRAM_H_
#define QVNT_PROTOCOL_DATAGRAM_H_

#include <cstdint>

#include "protocol/wire_format.h"

namespace qvnet {

// Signs a header in place: bytes 0..5 hold the kind, the reserved byte and
// the number; the token goes into bytes 6..9, the MD5 digest of bytes 0..9 is
// taken, and its first four bytes replace bytes 6..9. One MD5 compression.
void SignHeader(uint8_t* datagram, uint32_t token);

// True when bytes 6..9 of a datagram (at least 10 bytes) are the signature of
// its bytes 0..5 with `token`. The datagram is not changed.
bool SignedWith(const uint8_t* datagram, uint32_t token);

// Writes kind, a zero reserved byte and the number into bytes 0..5, then signs.
void WriteSignedHeader(uint8_t* datagram, uint8_t kind, uint32_t number, uint32_t token);

// Builds an 18-byte control datagram (connect request, keep-alive, resend
// request): header with `number`, signed with `token`, and `uid` in 10..17.
void BuildControlDatagram(uint8_t (&out)[kControlLength], uint8_t kind, uint32_t number,
                          int64_t uid, uint32_t token);

// The random number of connect requests and keep-alives, drawn from the C
// runtime's generator seeded with the tick count: r = rand() after
// srand(tick), then (r * tick') mod 4294967295 with tick' read again. The
// generator is recomputed from its seed on every draw, so no state is shared
// with the host's own use of rand.
uint32_t RandomNumber();

// The same computation with given tick counts.
uint32_t RandomNumberFromTicks(uint32_t seedTick, uint32_t laterTick);

// 32-bit serial-number order: true when a comes after b, across the wrap.
inline bool SeqAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace qvnet

#endif  // QVNT_PROTOCOL_DATAGRAM_H_
