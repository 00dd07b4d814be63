// Send: numbering, the ring of the last 16 datagrams, and the redundant
// re-send of each datagram just before the next.
#include <gtest/gtest.h>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

Bytes Payload(size_t length, uint8_t seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 31);
  return out;
}

class SendPathTest : public ClientTest {};

TEST_F(SendPathTest, EachDatagramGoesOutAgainJustBeforeTheNext) {
  ASSERT_TRUE(Connect());
  ASSERT_EQ(0, SendPayload(Payload(1, 1), 0xA1B2C3D4u, 0x5A));
  const Datagram first = NextOfKind(237);
  EXPECT_EQ(first.bytes.size(), 24u);
  EXPECT_EQ(NumberOf(first.bytes), 0u);
  EXPECT_TRUE(SignatureValid(first.bytes, kToken));
  EXPECT_EQ(UidOf(first.bytes), kUid);
  const Bytes header_tail = {0xD4, 0xC3, 0xB2, 0xA1, 0x5A};
  EXPECT_EQ(Bytes(first.bytes.begin() + 18, first.bytes.begin() + 23), header_tail);
  EXPECT_EQ(first.bytes[23], 1);
  EXPECT_TRUE(NoneOfKind(237, 200));

  ASSERT_EQ(0, SendPayload(Payload(10, 2)));
  EXPECT_EQ(NextOfKind(237).bytes, first.bytes);  // the copy of datagram 0
  const Datagram second = NextOfKind(237);
  EXPECT_EQ(NumberOf(second.bytes), 1u);
  ASSERT_EQ(0, SendPayload(Payload(10, 3)));
  EXPECT_EQ(NextOfKind(237).bytes, second.bytes);
  EXPECT_EQ(NumberOf(NextOfKind(237).bytes), 2u);
}

TEST_F(SendPathTest, PayloadLimits) {
  ASSERT_TRUE(Connect());
  EXPECT_EQ(0, SendPayload(Payload(1005, 9)));
  EXPECT_EQ(NextOfKind(237).bytes.size(), 1028u);
  EXPECT_EQ(-1, SendPayload(Payload(1006, 9)));
  EXPECT_EQ(-1, SendPayload(Bytes{}));
  NetTransPacket null_data = {};
  null_data.dataLen = 5;
  EXPECT_EQ(-1, client()->Send(&null_data));
  EXPECT_EQ(-1, client()->Send(nullptr));
  // None of the refused calls used up a number.
  ASSERT_EQ(0, SendPayload(Payload(3, 1)));
  NextOfKind(237);  // the copy of datagram 0
  EXPECT_EQ(NumberOf(NextOfKind(237).bytes), 1u);
}

// A datagram of 1025 to 1028 bytes is kept whole: its redundant copy and a
// resend from the ring carry every byte.
TEST_F(SendPathTest, LargestDatagramsAreKeptIntact) {
  ASSERT_TRUE(Connect());
  for (size_t length : {1002u, 1003u, 1004u, 1005u}) {
    server_->Clear();
    ASSERT_EQ(0, SendPayload(Payload(length, static_cast<uint8_t>(length))));
    Datagram sent;
    ASSERT_TRUE(server_->NextMatching(
        [&](const Datagram& d) { return d.kind() == 237 && d.bytes.size() == 23 + length; }, &sent,
        5000));
    server_->SendToClient(MakeResendRequest(NumberOf(sent.bytes)));
    EXPECT_EQ(NextOfKind(237).bytes, sent.bytes);
    ASSERT_EQ(0, SendPayload(Payload(1, 0)));
    EXPECT_EQ(NextOfKind(237).bytes, sent.bytes);
  }
}

TEST_F(SendPathTest, SeventeenthDatagramReplacesTheFirstInItsSlot) {
  ASSERT_TRUE(Connect());
  std::vector<Bytes> sent;
  for (uint8_t i = 0; i < 17; ++i) ASSERT_EQ(0, SendPayload(Payload(20, i)));
  for (const Datagram& d : [&] {
         EXPECT_TRUE(server_->WaitForTotal(1 + 17 + 16, 5000));
         return server_->All();
       }()) {
    if (d.kind() == 237) sent.push_back(d.bytes);
  }
  ASSERT_EQ(sent.size(), 33u);
  const Bytes datagram16 = sent.back();
  EXPECT_EQ(NumberOf(datagram16), 16u);
  server_->Clear();
  // Number 16 now lives in slot 0: it is answered byte for byte; number 0 is
  // gone and nothing is sent for it.
  server_->SendToClient(MakeResendRequest(16));
  EXPECT_EQ(NextOfKind(237).bytes, datagram16);
  server_->SendToClient(MakeResendRequest(0));
  ASSERT_TRUE(recorder_->WaitForCount(2, 5000));
  EXPECT_TRUE(NoneOfKind(237, 300));
}

TEST_F(SendPathTest, SendWhileNotConnectedIsRefusedAndDisconnectRestartsNumbering) {
  EXPECT_EQ(-1, SendPayload(Payload(4, 1)));  // never connected: refused, no number used
  ASSERT_TRUE(Connect());
  ASSERT_EQ(0, SendPayload(Payload(4, 2)));
  ASSERT_EQ(0, SendPayload(Payload(4, 3)));
  EXPECT_EQ(NumberOf(NextOfKind(237).bytes), 0u);
  EXPECT_EQ(NumberOf(NextOfKind(237).bytes), 0u);  // its copy before the next
  EXPECT_EQ(NumberOf(NextOfKind(237).bytes), 1u);

  client()->Disconnect();
  server_->Clear();
  EXPECT_EQ(-1, SendPayload(Payload(4, 4)));  // disconnected: refused, nothing sent
  EXPECT_TRUE(NoneOfKind(237, 200));
  ASSERT_TRUE(Connect());
  ASSERT_EQ(0, SendPayload(Payload(4, 5)));
  const Datagram first = NextOfKind(237);
  EXPECT_EQ(NumberOf(first.bytes), 0u);  // no copy of an earlier datagram came first
  ASSERT_GT(first.bytes.size(), 23u);
  EXPECT_EQ(first.bytes[23], 5);
}

}  // namespace
}  // namespace qvtest
