/*
 * Computes MD5 digests incrementally over byte runs. MD5Init sets the four chaining words and a
 * zero length. Each MD5Update keeps a partial block in the context buffer and folds every
 * completed 64-byte block into the chaining words through Compress. MD5Final pads, appends the
 * length, and writes the 16-byte digest before zeroing the context. The calls must come in the
 * order Init, any number of Updates, then Final, with a new Init before reuse. The count holds the
 * length in bits, low word first, as the shifts by 3 that read it show.
 */
#include "util/md5.h"

#include "util/md5_count.h"

namespace qvutil {
namespace {

// 0x80 followed by zeros: the start of every message's padding.
constexpr uint8_t kPadding[64] = {0x80};

// The four auxiliary functions of the rounds.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// `s` is always in 1..31 here, so neither shift is by the full width.
inline uint32_t RotateLeft(uint32_t value, int s) { return (value << s) | (value >> (32 - s)); }

// One operation: a = b + ((a + Fn(b, c, d) + word + constant) <<< s).
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int s,
                 uint32_t constant) {
  // All additions wrap modulo 2^32, because the arithmetic is unsigned 32-bit.
  a = b + RotateLeft(a + Fn(b, c, d) + word + constant, s);
}

// Little-endian byte order is spelled out so the result does not depend on
// the host's byte order or on the alignment of the bytes.
inline uint32_t DecodeWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline void EncodeWord(uint32_t word, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(word);
  bytes[1] = static_cast<uint8_t>(word >> 8);
  bytes[2] = static_cast<uint8_t>(word >> 16);
  bytes[3] = static_cast<uint8_t>(word >> 24);
}

// A length of zero copies nothing. This happens when input ends exactly on a block boundary.
inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
}

// Folds one 64-byte block into the chaining words.
void Compress(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = DecodeWord(block + 4 * i);

  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];

  // Round 1.
  Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
  // Each step updates the next register in the order a, d, c, b, so the four registers rotate
  // through the step's roles.
  Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
  Step<F>(c, d, a, b, x[2], 17, 0x242070db);
  Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
  Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
  Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
  Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
  Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
  Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
  Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
  Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
  Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
  Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
  Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
  Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
  Step<F>(b, c, d, a, x[15], 22, 0x49b40821);
  // Round 2.
  Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
  Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
  Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
  Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
  Step<G>(d, a, b, c, x[10], 9, 0x02441453);
  Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
  Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
  Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
  Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
  Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
  Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
  Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
  Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);
  // Round 3.
  Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
  Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
  Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
  Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
  Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
  Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
  Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
  Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
  Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
  Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
  Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
  Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
  Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
  Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
  Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);
  // Round 4.
  Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
  Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
  Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
  Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
  Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
  Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
  Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
  Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
  Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
  Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
  Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
  Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
  Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding the block's result to the incoming words, not replacing them, is part of the
  // compression function.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = 0;
  context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const uint8_t* input, uint32_t length) {
  // These are the bytes already waiting in the buffer. They are read before the count grows, so
  // they reflect earlier calls only.
  uint32_t waiting = (context->count[0] >> 3) % 64;
  MD5AddBitCount(context->count, length);

  uint32_t used = 0;
  // With waiting 10 and length 100, room is 54: those 54 bytes fill the buffer and it is
  // compressed, 46 remain, which is fewer than 64, and they go to the buffer start.
  const uint32_t room = 64 - waiting;
  if (length >= room) {
    // Complete the partial block, then compress whole blocks straight from
    // the input without copying them.
    CopyBytes(context->buffer + waiting, input, room);
    Compress(context->state, context->buffer);
    used = room;
    while (length - used >= 64) {
      Compress(context->state, input + used);
      used += 64;
    }
    waiting = 0;
  }
  // When length is less than room, this appends all of the input after the bytes already waiting.
  CopyBytes(context->buffer + waiting, input + used, length - used);
}

void MD5Final(MD5Context* context) {
  // The message length is captured before padding changes the count.
  uint8_t length_bytes[8];
  // The length is saved before the padding Update adds to the count, because the padding must not
  // be counted in it.
  EncodeWord(context->count[0], length_bytes);
  EncodeWord(context->count[1], length_bytes + 4);

  // Pad to 56 bytes past a block boundary, leaving room for the length.
  const uint32_t waiting = (context->count[0] >> 3) % 64;
  // Waiting 50 gives 6 bytes, reaching 56. Waiting 60 gives 60 bytes, reaching 120 = 64 + 56.
  // Padding is 1 to 64 bytes, so it always fits in kPadding.
  const uint32_t pad_length = waiting < 56 ? 56 - waiting : 120 - waiting;
  MD5Update(context, kPadding, pad_length);
  // The 8 length bytes complete a block, so this Update compresses it and leaves the buffer empty.
  MD5Update(context, length_bytes, 8);

  for (int i = 0; i < 4; ++i) EncodeWord(context->state[i], context->digest + 4 * i);

  // Zeroing the context removes the chaining words and buffered message bytes; only the digest
  // remains.
  for (uint32_t& word : context->state) word = 0;
  context->count[0] = 0;
  context->count[1] = 0;
  for (uint8_t& byte : context->buffer) byte = 0;
}

}  // namespace qvutil
