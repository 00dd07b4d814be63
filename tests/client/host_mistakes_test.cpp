// What a host may get wrong, and what the client does about it: Disconnect
// and the last Release from inside the notification function, Send while
// not connected, receive errors, and how fast a client stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/create_client.h"
#include "client/testing.h"
#include "platform/udp_socket.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

// A host whose notification function ends the connection or the client on
// the first data notification.
struct RudeHost {
  enum Mode { kDisconnect, kRelease };
  std::atomic<INetTransCOM*> client{nullptr};
  std::atomic<int> mode{kDisconnect};
  std::atomic<int> notifications{0};
  std::atomic<int> calls_result{-2};
  std::atomic<long long> call_ms{-1};
};
RudeHost g_host;

int32_t QVNT_STDCALL RudeNotify(int32_t, int32_t code, NetTransPacket*, uint32_t) {
  const int seen = g_host.notifications++;
  if (code != VOICE_NOTIFY_DATA || seen != 0) return 0;
  INetTransCOM* client = g_host.client.load();
  const auto start = std::chrono::steady_clock::now();
  if (g_host.mode == RudeHost::kDisconnect) {
    g_host.calls_result = client->Disconnect();
  } else {
    g_host.calls_result = static_cast<int>(client->Release());
  }
  g_host.call_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  return 0;
}

class HostMistakesTest : public ClientTest {
 protected:
  // A client of the rude host, connected to the server.
  INetTransCOM* ConnectRudeClient(RudeHost::Mode mode) {
    g_host.mode = mode;
    g_host.notifications = 0;
    g_host.calls_result = -2;
    g_host.call_ms = -1;
    INetTransCOM* rude = nullptr;
    EXPECT_EQ(0, qvnet::CreateClient(&rude, &RudeNotify));
    g_host.client = rude;
    rude->SetUserInfo(0, 0, 1, 0, 0);
    EXPECT_EQ(0, rude->Connect(server_->address_be(), server_->port_be()));
    return rude;
  }

  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(HostMistakesTest, DisconnectInsideTheNotificationEndsTheLoopWithoutWaiting) {
  INetTransCOM* rude = ConnectRudeClient(RudeHost::kDisconnect);
  // Data, then a gap right behind it: the gap notification must not come.
  server_->SendToClient(MakeData(1, 0, 0, 0, {1}));
  ASSERT_TRUE(WaitFor([] { return g_host.calls_result != -2; }));
  EXPECT_EQ(g_host.calls_result, 0);
  EXPECT_LT(g_host.call_ms, 1000);  // returned at once (generous on a loaded machine)
  ASSERT_TRUE(WaitFor([&] { return ReadStats(rude).receiveLoopRunning == 0; }));
  const NetTransStats stats = ReadStats(rude);
  EXPECT_EQ(stats.connected, 0u);
  // The socket is closed: more datagrams to it reach nobody.
  for (uint32_t n = 2; n < 10; ++n) server_->SendToClient(MakeData(n + 5, 0, 0, 0, {1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_host.notifications, 1);
  EXPECT_EQ(-1, [&] {
    NetTransPacket packet = {};
    uint8_t byte = 1;
    packet.data = &byte;
    packet.dataLen = 1;
    return rude->Send(&packet);
  }());
  // And the client connects again from the host's thread.
  server_->Clear();
  ASSERT_EQ(0, rude->Connect(server_->address_be(), server_->port_be()));
  EXPECT_EQ(0u, rude->Release());
}

TEST_F(HostMistakesTest, LastReleaseInsideTheNotificationDestroysTheClientAfterIt) {
  ConnectRudeClient(RudeHost::kRelease);
  server_->SendToClient(MakeData(1, 0, 0, 0, {1}));
  server_->SendToClient(MakeData(5, 0, 0, 0, {1}));
  ASSERT_TRUE(WaitFor([] { return g_host.calls_result != -2; }));
  EXPECT_EQ(g_host.calls_result, 0);  // the count Release returned
  EXPECT_LT(g_host.call_ms, 1000);
  // The client ended on its receive thread once the notification returned,
  // after both of its threads.
  ASSERT_TRUE(logger_->WaitFor(L"CConnection Destruct", kWait));
  const auto events = logger_->Events();
  auto position = [&](const std::wstring& detail) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].m_strDetail == detail) return static_cast<int>(i);
    }
    return -1;
  };
  const int timer_end =
      std::max(position(L"Timeout thread end[0]"), position(L"Timeout thread end[1]"));
  const int receive_end = position(L"Receive thread end");
  const int destruct = position(L"CConnection Destruct");
  EXPECT_GE(timer_end, 0);
  EXPECT_GT(receive_end, timer_end);
  EXPECT_GT(destruct, receive_end);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_host.notifications, 1);
}

TEST_F(HostMistakesTest, TransientReceiveErrorsAreRiddenOut) {
  ASSERT_TRUE(Connect());
  qvplatform::testing::FailNextReceives(qvnet::testing::SocketOf(client()), 5, true);
  server_->SendToClient(MakeData(1, 0, 0, 0, {1}));
  ASSERT_TRUE(recorder_->WaitForCount(1, kWait));
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.receiveErrors, 5u);
  EXPECT_EQ(stats.receiveLoopRunning, 1u);
  EXPECT_EQ(0, SendPayload({1}));
}

TEST_F(HostMistakesTest, UnusableSocketEndsTheLoopAndSendSaysSo) {
  ASSERT_TRUE(Connect());
  qvplatform::testing::FailNextReceives(qvnet::testing::SocketOf(client()), 1, false);
  server_->SendToClient(MakeData(1, 0, 0, 0, {1}));
  ASSERT_TRUE(logger_->WaitFor(L"ReadUdpPacket ret == -1 thread end", kWait));
  ASSERT_TRUE(WaitFor([&] { return ReadStats(client()).receiveLoopRunning == 0; }));
  EXPECT_EQ(ReadStats(client()).connected, 1u);
  EXPECT_EQ(-1, SendPayload({1}));
  EXPECT_EQ(0, client()->Disconnect());
  // A new connection works again.
  ASSERT_TRUE(Connect());
  EXPECT_EQ(0, SendPayload({1}));
  server_->SendToClient(MakeData(1, 0, 0, 0, {1}));
  EXPECT_TRUE(recorder_->WaitForCount(1, kWait));
}

TEST_F(HostMistakesTest, DisconnectWakesTheThreadsAtOnce) {
  // The receive loop would otherwise sleep up to 100 ms and the timer up to
  // a second; the bench measures the real figure, this only catches a stop
  // that waits for a time-out: 20 ms after the connect the loop's wait has
  // some 80 ms to go, so the best of five stays far below that only when the
  // stop wakes it.
  long long best_ms = 1000000;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, client()->Disconnect());
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    best_ms = std::min(best_ms, ms);
  }
  EXPECT_LT(best_ms, 50);
  EXPECT_EQ(ReadStats(client()).droppedForeignSender, 0u);  // wake-ups are not counted
}

}  // namespace
}  // namespace qvtest
