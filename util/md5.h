// MD5 message digest (RFC 1321), used to sign the protocol's packets. The
// context is a plain struct so callers can keep it on the stack and hash
// without any allocation.
#ifndef QVNT_UTIL_MD5_H_
#define QVNT_UTIL_MD5_H_

#include <cstdint>

namespace qvutil {

struct MD5Context {
  uint32_t state[4];   // A, B, C, D chaining words.
  uint32_t count[2];   // Bits hashed so far, modulo 2^64; low word first.
  uint8_t buffer[64];  // Partial block: (count[0] >> 3) % 64 bytes wait here.
  uint8_t digest[16];  // Written by MD5Final.
};

// Starts a new digest: sets the chaining words to their initial values and
// the bit count to zero. buffer and digest are left as they are.
void MD5Init(MD5Context* context);

// Hashes `length` more bytes. `input` may be null only when `length` is 0.
void MD5Update(MD5Context* context, const uint8_t* input, uint32_t length);

// Pads the message, stores the 16-byte result in context->digest, then wipes
// state, count and buffer to zero so no message material lingers; digest is
// kept. The context needs MD5Init before it hashes again.
void MD5Final(MD5Context* context);

}  // namespace qvutil

#endif  // QVNT_UTIL_MD5_H_
