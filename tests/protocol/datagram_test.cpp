/*
 * Checks the datagram helpers against the test side's own readers and formulas. Control datagrams
 * and signed headers are checked with the test's signature check and field readers. The tick-based
 * random number is checked against the runtime generator formula, and sequence order across the
 * 32-bit wrap. The text form of a server address is checked too. Each test builds its own input
 * and calls library functions directly, so the tests share no state and can run in any order.
 */
#include "protocol/datagram.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/server_address_text.h"
#include "tests/support/wire.h"

namespace qvnet {
namespace {

using qvtest::Bytes;

TEST(Signing, MatchesIndependentMd5OverHeaderAndToken) {
  // Token and number each take zero, a small value, a high-bit value and all ones, giving 16
  // combinations that reach every byte of both fields.
  for (uint32_t token : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    for (uint32_t number : {0u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
      uint8_t datagram[kControlLength];
      // A uid of -2 checks that a negative id comes back unchanged from the 64-bit field.
      BuildControlDatagram(datagram, VOICE_MAGIC_KEEPALIVE, number, -2, token);
      const Bytes bytes(datagram, datagram + kControlLength);
      EXPECT_TRUE(qvtest::SignatureValid(bytes, token)) << token << " " << number;
      EXPECT_EQ(qvtest::NumberOf(bytes), number);
      EXPECT_EQ(qvtest::UidOf(bytes), -2);
      EXPECT_EQ(bytes[0], VOICE_MAGIC_KEEPALIVE);
      EXPECT_EQ(bytes[1], 0);
    }
  }
}

TEST(Signing, TokenChangesOnlyTheSignature) {
  uint8_t a[kControlLength];
  uint8_t b[kControlLength];
  BuildControlDatagram(a, VOICE_MAGIC_CONNECT, 1234, 0x0102030405060708LL, 1);
  BuildControlDatagram(b, VOICE_MAGIC_CONNECT, 1234, 0x0102030405060708LL, 2);
  // The four signature bytes are skipped; every other byte must match, because only the token
  // differs between a and b.
  for (uint32_t i = 0; i < kControlLength; ++i) {
    if (i >= kSignatureOffset && i < kSignatureOffset + 4) continue;
    EXPECT_EQ(a[i], b[i]) << i;
  }
  EXPECT_NE(0, memcmp(a + kSignatureOffset, b + kSignatureOffset, 4));
  // The user id travels little-endian.
  const uint8_t expected_uid[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, memcmp(a + kUidOffset, expected_uid, 8));
}

TEST(Signing, BytesBeyondTheHeaderAreNotCovered) {
  uint8_t a[40] = {};
  uint8_t b[40] = {};
  // b gets non-zero bytes from offset 10 on while a stays all zero; matching first kHeaderLength
  // bytes show that those later bytes do not feed the signed header.
  for (int i = 10; i < 40; ++i) b[i] = static_cast<uint8_t>(i * 7);
  WriteSignedHeader(a, VOICE_MAGIC_DATA, 99, 42);
  WriteSignedHeader(b, VOICE_MAGIC_DATA, 99, 42);
  EXPECT_EQ(0, memcmp(a, b, kHeaderLength));
}

// The C runtime's generator: the first rand() after srand(seed) is
// ((seed * 214013 + 2531011) >> 16) & 0x7fff.
TEST(RandomNumber, FollowsTheRuntimeGeneratorAndModulus) {
  struct Case {
    uint32_t seed, later, expected;
  } cases[] = {
      {0, 0, 0},        {0, 1, 38},  // rand() after srand(0) is 38
      {1, 1, 41},                    // after srand(1) it is 41
      {1, 1000, 41000}, {12345, 12345, ((12345u * 214013u + 2531011u) >> 16 & 0x7FFFu) * 12345u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RandomNumberFromTicks(c.seed, c.later), c.expected) << c.seed << " " << c.later;
  }
  // Products are kept to 32 bits; 4294967295 itself becomes 0.
  for (uint32_t seed = 0; seed < 100000; seed += 7) {
    const uint32_t r = ((seed * 214013u + 2531011u) >> 16) & 0x7FFFu;
    EXPECT_LE(r, 32767u);
    // The expected value multiplies in 32-bit unsigned arithmetic and then reduces modulo
    // 0xFFFFFFFF; for r = 1 the product is 0xFFFFFFFF, which reduces to 0.
    EXPECT_EQ(RandomNumberFromTicks(seed, 0xFFFFFFFFu), (r * 0xFFFFFFFFu) % 0xFFFFFFFFu);
  }
}

TEST(SequenceOrder, IsSerialAcrossTheWrap) {
  EXPECT_TRUE(SeqAfter(1, 0));
  EXPECT_FALSE(SeqAfter(0, 0));
  EXPECT_FALSE(SeqAfter(0, 1));
  // Serial order: 3 - 4294967290 wraps to 9, a short forward distance, so 3 counts as after; the
  // reverse distance is close to 2^32 and does not.
  EXPECT_TRUE(SeqAfter(3, 4294967290u));
  EXPECT_FALSE(SeqAfter(4294967290u, 3));
  // 0 follows 0xFFFFFFFF because the wrapped distance is 1.
  EXPECT_TRUE(SeqAfter(0, 0xFFFFFFFFu));
}

TEST(ServerAddressText, ShowsNetworkBytesReadLittleEndian) {
  struct Case {
    uint8_t address[4];
    uint16_t port;
    int32_t address_value, port_value;
    const wchar_t* dotted;
  } cases[] = {
      {{192, 168, 1, 10}, 8000, 167880896, 16415, L"192.168.1.10"},
      {{10, 0, 0, 200}, 8000, -939524086, 16415, L"10.0.0.200"},
      {{127, 0, 0, 1}, 1, 16777343, 256, L"127.0.0.1"},
  };
  for (const Case& c : cases) {
    uint32_t address_be;
    memcpy(&address_be, c.address, 4);
    // The port is laid out in network byte order by hand, so the bytes handed over do not depend
    // on the host's byte order.
    const uint8_t port_bytes[2] = {static_cast<uint8_t>(c.port >> 8), static_cast<uint8_t>(c.port)};
    uint16_t port_be;
    memcpy(&port_be, port_bytes, 2);
    const ServerAddressText text = DescribeServerAddress(address_be, port_be);
    EXPECT_EQ(text.address, c.address_value);
    EXPECT_EQ(text.port, c.port_value);
    EXPECT_EQ(text.dotted, c.dotted);
    // hostPort must come back as the original host-order port.
    EXPECT_EQ(text.hostPort, c.port);
  }
}

}  // namespace
}  // namespace qvnet
