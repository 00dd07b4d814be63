// The receive thread: data to the host, gaps and resend requests, late
// datagrams, the server's resend requests, and datagrams of every shape.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/create_client.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

Bytes Shortened(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

class ReceiveLoopTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_TRUE(Connect());
  }

  // Sends data datagram `sequence` and waits for the notifications it causes.
  void Deliver(uint32_t sequence, size_t notifications, Bytes payload = {7, 7}) {
    const size_t before = recorder_->All().size();
    server_->SendToClient(MakeData(sequence, 99, sequence * 3, 0x42, payload));
    ASSERT_TRUE(recorder_->WaitForCount(before + notifications, kWait)) << sequence;
  }

  // The numbers asked for by resend requests that arrive within `ms`.
  std::vector<uint32_t> RequestedNumbers(uint32_t ms) {
    std::vector<uint32_t> numbers;
    Datagram d;
    while (server_->NextMatching([](const Datagram& x) { return x.kind() == 238; }, &d, ms)) {
      EXPECT_EQ(d.bytes.size(), 18u);
      EXPECT_EQ(UidOf(d.bytes), kUid);
      EXPECT_TRUE(SignatureValid(d.bytes, kToken));
      numbers.push_back(NumberOf(d.bytes));
    }
    return numbers;
  }

  static std::vector<uint32_t> EachTwice(uint32_t first, uint32_t last) {
    std::vector<uint32_t> out;
    for (uint32_t n = first;; ++n) {
      out.push_back(n);
      out.push_back(n);
      if (n == last) break;
    }
    return out;
  }
};

TEST_F(ReceiveLoopTest, DataReachesTheHostWithItsFields) {
  const Bytes payload = {1, 2, 3, 4, 5};
  Deliver(77, 1, payload);
  const Notification n = recorder_->All().at(0);
  EXPECT_EQ(n.source, 1);
  EXPECT_EQ(n.code, VOICE_NOTIFY_DATA);
  EXPECT_EQ(n.number, 77u);
  EXPECT_EQ(n.packet.hostValue0, recorder_->host_value());
  EXPECT_EQ(n.packet.hostValue1, kHost1);
  EXPECT_EQ(n.packet.uid, 99);
  EXPECT_EQ(n.packet.hdrWord, 77u * 3);
  EXPECT_EQ(n.packet.hdrByte, 0x42);
  EXPECT_EQ(n.packet.dataLen, payload.size());
  EXPECT_EQ(n.payload, payload);
  // The first datagram after connecting asks for nothing, whatever its number.
  EXPECT_TRUE(RequestedNumbers(300).empty());
}

TEST_F(ReceiveLoopTest, GapsAreReportedAndAskedForWithinTheWindow) {
  struct Case {
    uint32_t before, after, first_asked, last_asked;
  } cases[] = {
      // After a jump only the 15 numbers whose answers can still be handed
      // over: 84 would be late on arrival.
      {1, 5, 2, 4},
      {10, 100, 85, 99},
      {3, 19, 4, 18},
      {3, 14, 4, 13},
      {4294967290u, 3, 4294967291u, 2},  // across the wrap
      {4294967295u, 0, 0, 0},            // no gap: 0 follows the maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
    client()->Disconnect();
    server_->Clear();
    ASSERT_TRUE(Connect());
    Deliver(c.before, 1);
    const bool gap = c.after != c.before + 1;
    const size_t before = recorder_->All().size();
    Deliver(c.after, gap ? 2 : 1);
    const std::vector<Notification> all = recorder_->All();
    EXPECT_EQ(all[before].code, VOICE_NOTIFY_DATA);
    EXPECT_EQ(all[before].number, c.after);
    if (gap) {
      const Notification& g = all[before + 1];
      EXPECT_EQ(g.code, VOICE_NOTIFY_GAP);
      EXPECT_EQ(g.number, c.before);
      EXPECT_EQ(g.packet.hdrWord, c.after);
      EXPECT_EQ(g.packet.uid, 99);
      EXPECT_EQ(RequestedNumbers(500), EachTwice(c.first_asked, c.last_asked));
    } else {
      EXPECT_TRUE(RequestedNumbers(300).empty());
    }
  }
}

TEST_F(ReceiveLoopTest, OldDatagramsAreHandedOverAgainOrDroppedAsLate) {
  Deliver(40, 1);
  Deliver(25, 1);  // 15 below the highest: handed over again, nothing asked
  EXPECT_EQ(recorder_->All().back().code, VOICE_NOTIFY_DATA);
  EXPECT_EQ(recorder_->All().back().number, 25u);
  // 16 below, and never asked for: late, once the next two datagrams have
  // shown that it does not start a new numbering.
  server_->SendToClient(MakeData(24, 99, 0, 0, {7}));
  Deliver(41, 1);
  Deliver(42, 2);
  const Notification late = recorder_->All().at(3);
  EXPECT_EQ(late.code, VOICE_NOTIFY_LATE);
  EXPECT_EQ(late.number, 41u);
  EXPECT_EQ(late.packet.hdrWord, 24u);
  EXPECT_EQ(late.packet.uid, 0);
  // The highest number stayed 40: 41 and 42 follow without a gap.
  EXPECT_EQ(recorder_->All().back().code, VOICE_NOTIFY_DATA);
  EXPECT_EQ(recorder_->All().back().number, 42u);
  EXPECT_TRUE(RequestedNumbers(300).empty());
}

TEST_F(ReceiveLoopTest, NumbersNearTheWrapAreNeverFalselyLate) {
  Deliver(4294967290u, 1);
  Deliver(4294967295u, 2);  // gap of 4, asked for
  Deliver(5, 2);            // across the wrap: a gap, not a late datagram
  for (const Notification& n : recorder_->All()) EXPECT_NE(n.code, VOICE_NOTIFY_LATE);
  Deliver(4294967294u, 1);  // 7 below the highest across the wrap: handed over
  EXPECT_EQ(recorder_->All().back().code, VOICE_NOTIFY_DATA);
  // 21 below, and never asked for: late when the next two do not confirm it.
  server_->SendToClient(MakeData(4294967280u, 99, 0, 0, {7}));
  Deliver(6, 1);
  Deliver(7, 2);
  const std::vector<Notification> all = recorder_->All();
  EXPECT_EQ(all[all.size() - 2].code, VOICE_NOTIFY_LATE);
  EXPECT_EQ(all[all.size() - 2].number, 6u);
  EXPECT_EQ(all.back().number, 7u);
}

TEST_F(ReceiveLoopTest, ServerResendRequestsAreAnsweredFromTheRing) {
  SendPayload({1, 2, 3});
  const Datagram first = NextOfKind(237);
  server_->SendToClient(MakeResendRequest(0));
  EXPECT_EQ(NextOfKind(237).bytes, first.bytes);
  ASSERT_TRUE(recorder_->WaitForCount(1, kWait));
  Notification n = recorder_->All().back();
  EXPECT_EQ(n.code, VOICE_NOTIFY_RESENT);
  EXPECT_EQ(n.packet.hdrWord, 0u);
  EXPECT_EQ(n.number, 0u);

  // A number the ring does not hold (an unused slot here) gets no datagram,
  // but the host still hears of the request with the slot's own number.
  server_->SendToClient(MakeResendRequest(5));
  ASSERT_TRUE(recorder_->WaitForCount(2, kWait));
  n = recorder_->All().back();
  EXPECT_EQ(n.code, VOICE_NOTIFY_RESENT);
  EXPECT_EQ(n.packet.hdrWord, 5u);
  EXPECT_EQ(n.number, 0u);
  EXPECT_TRUE(NoneOfKind(237, 300));
}

TEST_F(ReceiveLoopTest, DatagramsOfAnyShapeNeverStopTheLoop) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::wstring logged;  // empty: dropped without a record
  } cases[] = {
      {"connect response", MakeConnectResponse(kUid), L"Error [magic: 0xeb]"},
      {"unknown kind", Bytes(30, 0x01), L"Error [magic: 0x1]"},
      {"9 bytes", Bytes(9, 237), L"I/O error while reading socket[numBytes:9]"},
      {"empty", Bytes{}, L"I/O error while reading socket[numBytes:0]"},
      {"1029 bytes", Bytes(1029, 237), L"I/O error while reading socket[numBytes:-1]"},
      {"data of 22 bytes", Shortened(MakeData(1, 0, 0, 0, {})),
       L"Data datagram too short[numBytes:22]"},
  };
  uint32_t sequence = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SendToClient(c.datagram);
    EXPECT_TRUE(logger_->WaitFor(c.logged, kWait));
    // Still receiving: the next data datagram reaches the host.
    Deliver(++sequence, 1);
    EXPECT_EQ(recorder_->All().back().number, sequence);
  }
  for (const Notification& n : recorder_->All()) EXPECT_EQ(n.code, VOICE_NOTIFY_DATA);
  EXPECT_EQ(0u, logger_->Count(L"ReadUdpPacket ret == -1 thread end"));
}

TEST_F(ReceiveLoopTest, DataHeaderOnlyIsAnEmptyPayload) {
  Deliver(1, 1, Bytes{});
  EXPECT_EQ(recorder_->All().back().packet.dataLen, 0u);
}

// Two clients in one process never see each other's bytes.
TEST_F(ReceiveLoopTest, EachClientReadsIntoItsOwnBuffer) {
  NotificationRecorder other_recorder;
  INetTransCOM* other = nullptr;
  ASSERT_EQ(0, qvnet::CreateClient(&other, &NotificationRecorder::Callback));
  other->SetUserInfo(other_recorder.host_value(), 0, 1, 0, 0);
  UdpTestServer other_server;
  ASSERT_EQ(0, other->Connect(other_server.address_be(), other_server.port_be()));
  ASSERT_TRUE(other_server.WaitForTotal(1, kWait));

  for (uint32_t i = 1; i <= 200; ++i) {
    server_->SendToClient(MakeData(i, 1, 0, 0, Bytes(100, 0xAA)));
    other_server.SendToClient(MakeData(i, 2, 0, 0, Bytes(50, 0x55)));
  }
  ASSERT_TRUE(recorder_->WaitForCount(1, kWait));
  ASSERT_TRUE(other_recorder.WaitForCount(1, kWait));
  other->Release();
  for (const Notification& n : recorder_->WithCode(VOICE_NOTIFY_DATA)) {
    EXPECT_EQ(n.payload, Bytes(100, 0xAA));
  }
  for (const Notification& n : other_recorder.WithCode(VOICE_NOTIFY_DATA)) {
    EXPECT_EQ(n.payload, Bytes(50, 0x55));
  }
}

}  // namespace
}  // namespace qvtest
