// What a host may get wrong, and what the client does about it: Disconnect
// and the last Release from inside the notification function, Send while
// not connected, receive errors, and how fast a client stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "client/create_client.h"
#include "client/testing/seams.h"
#include "platform/testing/fault_injection.h"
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

// A C++ host whose notification function throws. The library once let the
// exception end the receive thread silently: Send still said 0, nothing more
// was handed over, and the statistics still said the loop ran.
std::atomic<int> g_throwing_calls{0};
int32_t QVNT_STDCALL ThrowingNotify(int32_t, int32_t code, NetTransPacket*, uint32_t) {
  if (code != VOICE_NOTIFY_DATA) return 0;
  ++g_throwing_calls;
  throw std::runtime_error("the host's own trouble");
}

TEST_F(HostMistakesTest, ANotificationThatThrowsIsCountedAndReceivingGoesOn) {
  g_throwing_calls = 0;
  INetTransCOM* thrower = nullptr;
  ASSERT_EQ(0, qvnet::CreateClient(&thrower, &ThrowingNotify));
  thrower->SetUserInfo(0, 0, 1, 0, 0);
  ASSERT_EQ(0, thrower->Connect(server_->address_be(), server_->port_be()));
  for (uint32_t n = 1; n <= 3; ++n) server_->SendToClient(MakeData(n, 0, 0, 0, {1}));
  ASSERT_TRUE(WaitFor([&] { return ReadStats(thrower).notifyExceptions == 3; }));
  EXPECT_EQ(g_throwing_calls, 3);
  NetTransStats stats = ReadStats(thrower);
  EXPECT_EQ(stats.receiveLoopRunning, 1u);
  EXPECT_EQ(stats.dataHandedOver, 3u);
  // Still receiving, and answering the server.
  server_->SendToClient(MakeData(4, 0, 0, 0, {1}));
  ASSERT_TRUE(WaitFor([&] { return ReadStats(thrower).notifyExceptions == 4; }));
  NetTransPacket packet = {};
  uint8_t byte = 1;
  packet.data = &byte;
  packet.dataLen = 1;
  EXPECT_EQ(0, thrower->Send(&packet));
  EXPECT_EQ(4u, logger_->Count(L"Notification function threw an exception[code:237], reading on"));
  EXPECT_EQ(0, thrower->Disconnect());
  EXPECT_EQ(ReadStats(thrower).receiveLoopRunning, 0u);
  EXPECT_EQ(0u, thrower->Release());
}

// Disconnect from another thread while a notification runs: it returns once
// that notification has returned (it cannot end a call into the host), and
// no later than shortly after; nothing is notified after it.
struct SlowHost {
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  std::atomic<long long> returned_ns{0};
};
SlowHost g_slow;
constexpr int kSlowNotifyMs = 2000;

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t QVNT_STDCALL SlowNotify(int32_t, int32_t code, NetTransPacket*, uint32_t) {
  if (code != VOICE_NOTIFY_DATA) return 0;
  if (g_slow.calls++ == 0) {
    g_slow.inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowNotifyMs));
    g_slow.returned_ns = NowNs();
  }
  return 0;
}

TEST_F(HostMistakesTest, DisconnectDuringANotificationReturnsOnceItHasReturned) {
  INetTransCOM* slow = nullptr;
  ASSERT_EQ(0, qvnet::CreateClient(&slow, &SlowNotify));
  slow->SetUserInfo(0, 0, 1, 0, 0);
  ASSERT_EQ(0, slow->Connect(server_->address_be(), server_->port_be()));
  server_->SendToClient(MakeData(1, 0, 0, 0, {1}));
  server_->SendToClient(MakeData(2, 0, 0, 0, {1}));  // queued behind the slow one
  ASSERT_TRUE(WaitFor([] { return g_slow.inside.load(); }));
  const long long start_ns = NowNs();
  EXPECT_EQ(0, slow->Disconnect());
  const long long end_ns = NowNs();
  ASSERT_NE(g_slow.returned_ns.load(), 0);
  EXPECT_GE(end_ns, g_slow.returned_ns.load());
  // Within a second of the notification's return, however loaded the
  // machine; the notification had most of its 2 s still to run.
  EXPECT_LT(end_ns - g_slow.returned_ns.load(), 1000LL * 1000 * 1000);
  EXPECT_GT(end_ns - start_ns, 1000LL * 1000 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_slow.calls, 1);  // the queued datagram was never handed over
  EXPECT_EQ(ReadStats(slow).receiveLoopRunning, 0u);
  EXPECT_EQ(0u, slow->Release());
}

// The server's port closes while the client is connected: the system
// reports it (on the connected socket) as an error of a later receive or
// send, which is counted and ridden out; once a server listens on that port
// again, its datagrams arrive as before.
TEST_F(HostMistakesTest, ServerPortClosingIsRiddenOut) {
  ASSERT_TRUE(Connect());
  const qvplatform::Ipv4Endpoint client_at = server_->LastClient();
  qvplatform::Ipv4Endpoint server_at;
  server_at.address_be = server_->address_be();
  server_at.port_be = server_->port_be();
  server_.reset();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, SendPayload({1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.receiveLoopRunning, 1u);
  // The closing was noticed (a report seen by a send that was then made again
  // counts nowhere else, so the reports need not show in the error counters).
  EXPECT_GT(stats.portUnreachableReports, 0u);
  // A receive error ridden out is logged with the system's text for it and
  // the server's address and port.
  if (stats.receiveErrors > 0) {
    const uint8_t* port = reinterpret_cast<const uint8_t*>(&server_at.port_be);
    const std::wstring where =
        L"] on the socket to 127.0.0.1:" + std::to_wstring(port[0] << 8 | port[1]) + L", reading on";
    size_t logged = 0;
    for (const qvutil::logimpl::LogEvent& event : logger_->Events()) {
      const std::wstring& message = event.m_strDetail;
      if (message.rfind(L"Receive error[", 0) != 0) continue;
      ++logged;
      EXPECT_EQ(event.m_nLevel, qvutil::logimpl::kLogError);
      const size_t colon = message.find(L": ");
      ASSERT_NE(colon, std::wstring::npos) << std::string(message.begin(), message.end());
      EXPECT_GT(message.find(where), colon + 2) << std::string(message.begin(), message.end());
    }
    EXPECT_GT(logged, 0u);
  }

  // A new server on the same port.
  qvplatform::SocketHandle again = qvplatform::OpenUdpSocket();
  ASSERT_TRUE(qvplatform::Bind(again, server_at)) << qvplatform::LastSocketError();
  const Bytes data = MakeData(1, 0, 0, 0, {5});
  ASSERT_EQ(qvplatform::SendTo(again, client_at, data.data(), static_cast<uint32_t>(data.size())),
            static_cast<int>(data.size()));
  EXPECT_TRUE(recorder_->WaitForCount(1, kWait));
  EXPECT_EQ(0, SendPayload({2}));
  bool readable = false;
  EXPECT_EQ(1, qvplatform::WaitReadable(again, kWait, &readable));
  qvplatform::CloseSocket(again);
  stats = ReadStats(client());
  EXPECT_EQ(stats.receiveLoopRunning, 1u);
  EXPECT_EQ(stats.connected, 1u);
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
