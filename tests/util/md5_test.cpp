/*
 * Checks the MD5 routines against published digests and an independent oracle implementation. A
 * digest comes from MD5Init, any number of MD5Update calls, then MD5Final, which leaves the result
 * in context.digest. Feeding the same bytes in different piece sizes shows that partial 64-byte
 * blocks carried between updates change nothing. Other tests read the context fields directly: the
 * four state words, the two-word bit count, and the buffer, including the carry done by
 * MD5AddBitCount.
 */
#include "util/md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/md5_oracle.h"
#include "util/md5_count.h"

namespace qvutil {
namespace {

// Two lowercase hex digits per byte; pair holds three characters for snprintf's terminator.
std::string Hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string Hex(const std::array<uint8_t, 16>& digest) { return Hex(digest.data(), 16); }

// Hashes `data` fed as consecutive pieces of the given sizes; the sizes must
// add up to data.size().
std::string DigestInPieces(const std::vector<uint8_t>& data, const std::vector<uint32_t>& pieces) {
  MD5Context context;
  MD5Init(&context);
  size_t offset = 0;
  for (uint32_t piece : pieces) {
    MD5Update(&context, data.data() + offset, piece);
    offset += piece;
  }
  // A split that does not add up fails here, although a digest is still produced.
  EXPECT_EQ(offset, data.size());
  MD5Final(&context);
  return Hex(context.digest, 16);
}

std::string Digest(const std::vector<uint8_t>& data) {
  // The whole input in one update; every size used here fits uint32_t, the largest being 100003.
  return DigestInPieces(data, {static_cast<uint32_t>(data.size())});
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Seeded, so a failing length reproduces the same bytes; each byte is the low 8 bits of one 32-bit
// draw.
std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> data(length);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(generator());
  return data;
}

std::string OracleHex(const std::vector<uint8_t>& data) {
  return Hex(qvtest::OracleMd5(data.data(), data.size()));
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, MatchesRfc1321TestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Digest(Bytes(c.message)), c.digest) << '"' << c.message << '"';
  }
}

TEST(Md5, PiecesFedSeparatelyEqualTheWhole) {
  // Splits sit on block edges: {63, 1, 64, 5} fills the buffer exactly with the second piece and
  // then passes a whole block; {0, 70, 0} adds empty pieces; {55, 1} and {56, 8} straddle the
  // padding boundary.
  const std::vector<std::vector<uint32_t>> kSplits = {
      {3, 7},  {60, 10}, {63, 1, 64, 5},  {64, 64},   {0, 70, 0},         {1, 1, 1, 129},
      {55, 1}, {56, 8},  {10, 200, 1, 2}, {127, 129}, {5, 64, 64, 64, 3},
  };
  for (const std::vector<uint32_t>& split : kSplits) {
    uint32_t total = 0;
    for (uint32_t piece : split) total += piece;
    // The seed is the total, so each split gets its own data.
    const std::vector<uint8_t> data = RandomBytes(total, total);
    EXPECT_EQ(DigestInPieces(data, split), Digest(data)) << "total " << total;
    EXPECT_EQ(Digest(data), OracleHex(data)) << "total " << total;
  }
}

TEST(Md5, ByteAtATimeEqualsTheWhole) {
  const std::vector<uint8_t> data = RandomBytes(300, 7);
  EXPECT_EQ(DigestInPieces(data, std::vector<uint32_t>(data.size(), 1)), OracleHex(data));
}

// 55 bytes leave room for the 8 length bytes in the last block; 56 do not, so
// padding spills into a second block. The neighbours cover the other edges.
TEST(Md5, LengthsAroundThePaddingBoundary) {
  // 119 to 121 repeat the 55/56 padding edge one block later; 63 to 65 straddle a full block.
  for (size_t length : {54, 55, 56, 57, 63, 64, 65, 119, 120, 121, 128}) {
    const std::vector<uint8_t> data(length, 'a');
    EXPECT_EQ(Digest(data), OracleHex(data)) << "length " << length;
  }
  EXPECT_EQ(Digest(std::vector<uint8_t>(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Digest(std::vector<uint8_t>(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
}

TEST(Md5, MatchesOracleOnRandomInputs) {
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  // Past 300 bytes: block multiples and neighbours, and larger inputs that pass many whole blocks.
  for (size_t length : {511, 512, 513, 1000, 1472, 4099, 65536, 100003}) {
    lengths.push_back(length);
  }
  for (size_t length : lengths) {
    const std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(length) + 1000);
    ASSERT_EQ(Digest(data), OracleHex(data)) << "length " << length;
  }
}

TEST(Md5, InitSetsStateAndCountOnly) {
  MD5Context context;
  // Buffer and digest are prefilled to show that Init leaves them untouched.
  for (uint8_t& byte : context.buffer) byte = 0xAA;
  for (uint8_t& byte : context.digest) byte = 0xBB;
  context.count[0] = context.count[1] = 12345;
  MD5Init(&context);
  EXPECT_EQ(context.state[0], 0x67452301u);
  EXPECT_EQ(context.state[1], 0xefcdab89u);
  EXPECT_EQ(context.state[2], 0x98badcfeu);
  EXPECT_EQ(context.state[3], 0x10325476u);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 0u);
  for (uint8_t byte : context.buffer) EXPECT_EQ(byte, 0xAA);
  for (uint8_t byte : context.digest) EXPECT_EQ(byte, 0xBB);
}

TEST(Md5, UpdateCountsBitsAndKeepsTheTailInTheBuffer) {
  const std::vector<uint8_t> data = RandomBytes(70, 3);
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, data.data(), 10);
  // The count is in bits: 10 bytes give 80.
  EXPECT_EQ(context.count[0], 80u);
  EXPECT_EQ(Hex(context.buffer, 10), Hex(data.data(), 10));
  MD5Update(&context, data.data() + 10, 60);
  // 70 bytes give 560 bits, still far below the low word's limit.
  EXPECT_EQ(context.count[0], 560u);
  EXPECT_EQ(context.count[1], 0u);
  // One block went into the state; the last 6 bytes wait at the buffer start.
  EXPECT_EQ(Hex(context.buffer, 6), Hex(data.data() + 64, 6));
}

TEST(Md5, FinalWipesStateCountAndBufferButKeepsTheDigest) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t*>("abc"), 3);
  MD5Final(&context);
  // After Final only the digest remains; state, count and buffer are zeroed.
  for (uint32_t word : context.state) EXPECT_EQ(word, 0u);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 0u);
  for (uint8_t byte : context.buffer) EXPECT_EQ(byte, 0u);
  EXPECT_EQ(Hex(context.digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, ZeroLengthUpdateChangesNothing) {
  const std::vector<uint8_t> data = RandomBytes(10, 11);
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, data.data(), 10);
  const MD5Context before = context;
  MD5Update(&context, data.data(), 0);
  // A null pointer with zero length must not be read.
  MD5Update(&context, nullptr, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(context.state[i], before.state[i]);
  EXPECT_EQ(context.count[0], before.count[0]);
  EXPECT_EQ(context.count[1], before.count[1]);
  EXPECT_EQ(Hex(context.buffer, 64), Hex(before.buffer, 64));
  MD5Final(&context);
  EXPECT_EQ(Hex(context.digest, 16), OracleHex(data));
}

// The count is set by hand: reaching 2^32 bits through input would take
// 512 MiB of data.
TEST(Md5, BitCountCarriesIntoTheHighWord) {
  struct Case {
    uint32_t low, high, length, want_low, want_high;
  };
  // Traced: 0xFFFFFFF8 plus one byte (8 bits) is 2^32, giving low 0 and high 1; 0xFFFFFFF0 plus 24
  // bits gives low 8 and high 1; 0xFFFFFFE8 plus 16 bits reaches 0xFFFFFFF8 with no carry.
  const Case kCases[] = {
      {0xFFFFFFF8u, 0, 1, 0, 1},           {0xFFFFFFF0u, 0, 3, 8, 1}, {0xFFFFFFF8u, 41, 2, 8, 42},
      {0xFFFFFFE8u, 0, 2, 0xFFFFFFF8u, 0},  // No carry short of the wrap.
      {0xFFFFFFF8u, 0xFFFFFFFFu, 1, 0, 0},  // The 64-bit count wraps.
  };
  const std::vector<uint8_t> data = RandomBytes(8, 5);
  for (const Case& c : kCases) {
    MD5Context context;
    MD5Init(&context);
    context.count[0] = c.low;
    context.count[1] = c.high;
    MD5Update(&context, data.data(), c.length);
    EXPECT_EQ(context.count[0], c.want_low) << std::hex << c.low << " + " << c.length;
    EXPECT_EQ(context.count[1], c.want_high) << std::hex << c.low << " + " << c.length;
  }
}

// Lengths of 2^29 bytes and more overflow `length << 3`; their top bits go
// straight into the high word.
TEST(Md5, BitCountAddsTheTopBitsOfLargeLengthsToTheHighWord) {
  struct Case {
    uint32_t low, high, length, want_low, want_high;
  };
  // Traced: 0x20000000 bytes is exactly 2^32 bits, so low 0 and high 1; 0xFFFFFFFF bytes shifted
  // give low 0xFFFFFFF8 plus top bits 7; adding 8 to that low word carries, so high is 8;
  // 0x60000001 bytes give low 8 and top 3, so 5 becomes 8; 0xFFFFFFFE plus top 2 wraps to 0.
  const Case kCases[] = {
      {0, 0, 0x20000000u, 0, 1}, {0, 0, 0xFFFFFFFFu, 0xFFFFFFF8u, 7},
      {8, 0, 0xFFFFFFFFu, 0, 8},  // Carry and top bits together.
      {0, 5, 0x60000001u, 8, 8}, {0, 0xFFFFFFFEu, 0x40000000u, 0, 0},
  };
  for (const Case& c : kCases) {
    uint32_t count[2] = {c.low, c.high};
    MD5AddBitCount(count, c.length);
    EXPECT_EQ(count[0], c.want_low) << std::hex << c.length;
    EXPECT_EQ(count[1], c.want_high) << std::hex << c.length;
  }
}

}  // namespace
}  // namespace qvutil
