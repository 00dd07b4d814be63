// ICMP port-unreachable reports cost the client nothing. Anyone who can
// reach the client's host can send them (they name the two ports and no
// secret); on the client's connected socket each one fails the next receive
// or send. Forged here on 127.0.0.1 with a raw socket while the server
// listens all along.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/udp_socket.h"
#include "tests/client/client_fixture.h"
#include "tests/support/icmp_forger.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

class PortUnreachableTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (!forger_.available()) GTEST_SKIP() << "no raw socket here (needs root or CAP_NET_RAW)";
  }
  qvplatform::Ipv4Endpoint ServerEndpoint() const {
    return qvplatform::Ipv4Endpoint{server_->address_be(), server_->port_be()};
  }
  IcmpForger forger_;
};

// 1000 reports a second for 3 s while a frame goes each way every 10 ms: no
// frame is lost in either direction, and Send never refuses.
TEST_F(PortUnreachableTest, AStormOfReportsWhileStreamingLosesNoFrame) {
  ASSERT_TRUE(Connect());
  forger_.Start(server_->LastClient(), ServerEndpoint(), 1000);
  constexpr uint32_t kFrames = 300;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kFrames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
    EXPECT_EQ(0, SendPayload({static_cast<uint8_t>(i)}, i));
    server_->SendToClient(MakeData(i, 1, i, 0, {0x11}));
  }
  forger_.Stop();
  ASSERT_TRUE(recorder_->WaitForCount(kFrames, kWait));
  // Both copies of a frame can fall to reports only if the client gives up
  // sending; the last frame goes out once.
  ASSERT_TRUE(server_->WaitUntil(
      [](const std::vector<Datagram>& all) {
        std::set<uint32_t> numbers;
        for (const Datagram& d : all) {
          if (d.kind() == 237) numbers.insert(d.number());
        }
        return numbers.size() == kFrames;
      },
      kWait));
  std::vector<uint32_t> handed;
  for (const Notification& n : recorder_->WithCode(VOICE_NOTIFY_DATA)) handed.push_back(n.number);
  ASSERT_EQ(handed.size(), kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(handed[i], i);
  const NetTransStats stats = ReadStats(client());
  // The reports reached the client's socket (else this test shows nothing).
  EXPECT_GT(stats.portUnreachableReports, 100u);
  EXPECT_EQ(stats.sendErrors, 0u);
  EXPECT_TRUE(stats.receiveLoopRunning);
  std::printf("[          ] %llu reports sent, %llu seen by the client\n",
              static_cast<unsigned long long>(forger_.sent()),
              static_cast<unsigned long long>(stats.portUnreachableReports));
}

// A server 200 ms away, and 100 to 5000 reports a second from the first
// connect request on: the reports use up none of the handshake's waits (six
// of them would end an attempt, and 20 attempts would be gone before the
// first answer came), so the first answer connects.
TEST_F(PortUnreachableTest, ConnectSucceedsAgainstASlowServerUnderReports) {
  server_->SetAnswerDelay(200);
  for (const uint32_t per_second : {100u, 1000u, 5000u}) {
    SCOPED_TRACE(per_second);
    client()->Disconnect();
    server_->Clear();
    const uint64_t before = ReadStats(client()).portUnreachableReports;
    int32_t result = -2;
    const uint32_t started = qvplatform::TickCount();
    std::thread host(
        [&] { result = client()->Connect(server_->address_be(), server_->port_be()); });
    Datagram request;
    ASSERT_TRUE(
        server_->NextMatching([](const Datagram& d) { return d.kind() == 234; }, &request, kWait));
    forger_.Start(request.from, ServerEndpoint(), per_second);
    host.join();
    const uint32_t took = qvplatform::TickCount() - started;
    forger_.Stop();
    EXPECT_EQ(result, 0);
    const uint64_t seen = ReadStats(client()).portUnreachableReports - before;
    EXPECT_GT(seen, 5u);
    // The first request's answer, not a later one, connected the client.
    EXPECT_LT(took, 1500u);
    std::printf(
        "[          ] %u reports a second: Connect returned after %u ms, %llu reports seen\n",
        per_second, took, static_cast<unsigned long long>(seen));
  }
}

}  // namespace
}  // namespace qvtest
