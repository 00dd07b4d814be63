// Only the server's datagrams count: datagrams from other sockets are
// dropped during and after the handshake (by the system, since the client's
// socket is connected to the server, and by the client's own check where a
// system does not), a far jump in the numbering waits
// for its confirmation, and what the network makes the client log is
// rate-limited.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>

#include "client/create_client.h"
#include "client/testing/seams.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

std::vector<uint32_t> DataNumbers(const NotificationRecorder& recorder) {
  std::vector<uint32_t> numbers;
  for (const Notification& n : recorder.WithCode(VOICE_NOTIFY_DATA)) numbers.push_back(n.number);
  return numbers;
}

class SenderCheckTest : public ClientTest {
 protected:
  // Sends data datagram `sequence` from the server.
  void ServerData(uint32_t sequence) { server_->SendToClient(MakeData(sequence, 1, 0, 0, {7})); }

  // Waits until the client has taken `count` data datagrams from the server in all.
  void WaitForData(uint64_t count) {
    ASSERT_TRUE(WaitForStat(&NetTransStats::dataReceived, count)) << count;
  }

  ForeignSocket foreign_;
};

TEST_F(SenderCheckTest, ForeignHandshakeAnswerIsIgnored) {
  // The server stays silent on the first request; another socket answers it
  // with a response that would otherwise be accepted.
  std::atomic<int> requests{0};
  server_->SetResponder([&](const Datagram& request) -> std::vector<Bytes> {
    if (request.kind() != 234) return {};
    if (requests++ == 0) {
      foreign_.SendTo(request.from, MakeConnectResponse(UidOf(request.bytes)));
      return {};
    }
    return {MakeConnectResponse(UidOf(request.bytes))};
  });
  ASSERT_EQ(0, client()->Connect(server_->address_be(), server_->port_be()));
  // Connected through the server's answer to the second request.
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(ReadStats(client()).wrongConnectResponses, 0u);
}

// The client's own check, for systems that deliver other senders' datagrams
// to a connected socket: what the receive thread reads from anybody but the
// server is counted, logged with the sender, and goes no further.
TEST_F(SenderCheckTest, TheClientsOwnCheckDropsForeignDatagrams) {
  INetTransCOM* own = nullptr;
  ASSERT_EQ(0, qvnet::CreateClient(&own, &NotificationRecorder::Callback));
  own->SetUserInfo(recorder_->host_value(), kHost1, 1, 0, kToken);
  ASSERT_EQ(1,
            qvnet::testing::ConnectWithoutThreads(own, server_->address_be(), server_->port_be()));
  const Bytes data = MakeData(1, 1, 0, 0, {9});
  const uint16_t other_port = static_cast<uint16_t>(server_->port_be() ^ 0x0100);
  qvnet::testing::DeliverDatagram(own, data.data(), static_cast<uint32_t>(data.size()),
                                  server_->address_be(), other_port);
  const Bytes resend = MakeResendRequest(0);
  qvnet::testing::DeliverDatagram(own, resend.data(), static_cast<uint32_t>(resend.size()),
                                  server_->address_be() ^ 0x01000000u, server_->port_be());
  EXPECT_EQ(ReadStats(own).droppedForeignSender, 2u);
  EXPECT_TRUE(recorder_->All().empty());
  bool named = false;  // the record names the foreign sender
  for (const auto& event : logger_->Events()) {
    named =
        named || event.m_strDetail.find(L"Datagram from a foreign sender dropped[127.0.0.1:") == 0;
  }
  EXPECT_TRUE(named);
  // The server's own datagram goes through.
  qvnet::testing::DeliverDatagram(own, data.data(), static_cast<uint32_t>(data.size()),
                                  server_->address_be(), server_->port_be());
  EXPECT_EQ(recorder_->All().size(), 1u);
  EXPECT_EQ(0u, own->Release());
}

TEST_F(SenderCheckTest, ForeignDataAndResendRequestsAreIgnored) {
  ASSERT_TRUE(Connect());
  const qvplatform::Ipv4Endpoint client_port = server_->LastClient();
  ASSERT_EQ(0, SendPayload({1, 2, 3}));
  NextOfKind(237);

  foreign_.SendTo(client_port, MakeData(1, 1, 0, 0, {9}));
  foreign_.SendTo(client_port, MakeData(0x40000000u, 1, 0, 0, {9}));
  foreign_.SendTo(client_port, MakeResendRequest(0));
  foreign_.SendTo(client_port, Bytes(5, 1));  // not even a whole header

  // Nothing reached the host, nothing was resent or asked for.
  ServerData(5);
  ASSERT_TRUE(recorder_->WaitForCount(1, kWait));
  EXPECT_EQ(DataNumbers(*recorder_), std::vector<uint32_t>{5});
  EXPECT_TRUE(recorder_->WithCode(VOICE_NOTIFY_RESENT).empty());
  EXPECT_TRUE(NoneOfKind(237, 200));
  EXPECT_TRUE(NoneOfKind(238, 1));
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.resendRequestsReceived, 0u);
  EXPECT_EQ(stats.droppedBadLength, 0u);
}

TEST_F(SenderCheckTest, OneFarJumpDoesNotDeafenTheClient) {
  ASSERT_TRUE(Connect());
  ServerData(1);
  ServerData(2);
  server_->SendToClient(MakeData(0x40000000u, 1, 0, 0, {7}));
  WaitForData(3);
  for (uint32_t n : {3u, 4u, 5u}) ServerData(n);
  WaitForData(6);
  ASSERT_TRUE(recorder_->WaitForCount(5, kWait));
  EXPECT_EQ(DataNumbers(*recorder_), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(recorder_->WithCode(VOICE_NOTIFY_LATE).empty());
  EXPECT_TRUE(recorder_->WithCode(VOICE_NOTIFY_GAP).empty());
  EXPECT_TRUE(NoneOfKind(238, 200));
  EXPECT_EQ(ReadStats(client()).droppedJump, 1u);
  EXPECT_EQ(logger_->Count(L"Data datagram far ahead held back[seq:1073741824 highest:2]"), 1u);
}

TEST_F(SenderCheckTest, AConfirmedJumpIsTheServersNewNumbering) {
  ASSERT_TRUE(Connect());
  ServerData(1);
  ServerData(2);
  WaitForData(2);
  // 3000 ahead is still an ordinary gap; 3001 ahead is a jump.
  ServerData(100000);
  WaitForData(3);
  EXPECT_EQ(recorder_->All().size(), 2u);  // held back
  ServerData(100001);
  ASSERT_TRUE(recorder_->WaitForCount(4, kWait));
  ServerData(100002);
  ASSERT_TRUE(recorder_->WaitForCount(5, kWait));
  EXPECT_EQ(DataNumbers(*recorder_), (std::vector<uint32_t>{1, 2, 100000, 100001, 100002}));
  EXPECT_TRUE(recorder_->WithCode(VOICE_NOTIFY_GAP).empty());
  EXPECT_TRUE(NoneOfKind(238, 200));
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.renumberings, 1u);
  EXPECT_EQ(stats.droppedJump, 0u);
}

TEST_F(SenderCheckTest, JumpThresholdIsThreeThousand) {
  ASSERT_TRUE(Connect());
  ServerData(10);
  ServerData(3010);  // exactly 3000 ahead: a gap, asked for within the window
  ASSERT_TRUE(recorder_->WaitForCount(3, kWait));
  EXPECT_EQ(recorder_->All()[1].number, 3010u);
  EXPECT_EQ(recorder_->All()[2].code, VOICE_NOTIFY_GAP);
  ServerData(6011);  // 3001 ahead: held
  ServerData(6013);  // not its successor: the candidate is forgotten, and this one is held
  ServerData(3011);
  ASSERT_TRUE(recorder_->WaitForCount(4, kWait));
  EXPECT_EQ(recorder_->All()[3].number, 3011u);
  EXPECT_EQ(ReadStats(client()).droppedJump, 2u);
}

TEST_F(SenderCheckTest, NetworkCausedRecordsAreRateLimited) {
  ASSERT_TRUE(Connect());
  const Bytes junk(30, 0x01);
  // Paced so that the socket's buffer never overflows: all 1000 reach the loop.
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 100; ++i) server_->SendToClient(junk);
    ASSERT_TRUE(WaitForStat(&NetTransStats::droppedUnknownKind, 100u * (batch + 1)));
  }
  const std::wstring record = L"Error [magic: 0x1]";
  const std::wstring summary_tail = L" more records \"Error [magic: 0x%x]\" suppressed";
  auto summaries = [&](uint64_t* suppressed) {
    size_t count = 0;
    *suppressed = 0;
    for (const auto& event : logger_->Events()) {
      const std::wstring& text = event.m_strDetail;
      if (text.size() > summary_tail.size() &&
          text.compare(text.size() - summary_tail.size(), summary_tail.size(), summary_tail) == 0) {
        ++count;
        *suppressed += std::wcstoul(text.c_str(), nullptr, 10);
      }
    }
    return count;
  };
  // Once a quiet second has passed, the rest is reported as suppressed.
  uint64_t suppressed = 0;
  for (int i = 0; i < 300 && logger_->Count(record) + suppressed < 1000; ++i) {
    summaries(&suppressed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const size_t summary_count = summaries(&suppressed);
  const size_t written = logger_->Count(record);
  EXPECT_EQ(written + suppressed, 1000u);
  // 10 a second plus one summary a second; the burst may straddle a window.
  EXPECT_LE(written + summary_count, 22u);
  EXPECT_GE(summary_count, 1u);
  EXPECT_LE(written, 20u);
}

}  // namespace
}  // namespace qvtest
