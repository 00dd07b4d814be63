// The echo server, run in-process on a free port and driven through raw UDP
// sockets on 127.0.0.1 the way a client would.
#include "tools/echo_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/support/wire.h"
#include "util/byte_order.h"

namespace qvtest {
namespace {

constexpr uint32_t kClientToken = 0x600DF00Du;
constexpr uint32_t kWaitMs = 5000;

// An 18-byte control datagram (connect request, keep-alive, resend request),
// signed as a client with kClientToken would sign it.
Bytes Control(uint8_t kind, uint32_t number, int64_t uid) {
  Bytes out(18, 0);
  out[0] = kind;
  qvutil::StoreLE32(&out[2], number);
  qvutil::StoreLE64(&out[10], static_cast<uint64_t>(uid));
  const std::array<uint8_t, 4> signature = ExpectedSignature(out, kClientToken);
  std::copy(signature.begin(), signature.end(), out.begin() + 6);
  return out;
}

Bytes Payload(size_t length, uint8_t seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// A client-side socket bound to 127.0.0.1.
class ClientSocket {
 public:
  ClientSocket() {
    socket_ = qvplatform::OpenUdpSocket();
    qvplatform::Ipv4Endpoint local;
    local.address_be = qvplatform::LoopbackAddress();
    bound_ = socket_ != qvplatform::kInvalidSocket && qvplatform::Bind(socket_, local) &&
             qvplatform::GetLocalEndpoint(socket_, &local_);
  }
  ~ClientSocket() { qvplatform::CloseSocket(socket_); }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  bool bound() const { return bound_; }
  const qvplatform::Ipv4Endpoint& local() const { return local_; }

  void SendTo(const qvplatform::Ipv4Endpoint& to, const Bytes& bytes) {
    ASSERT_EQ(qvplatform::SendTo(socket_, to, bytes.data(), static_cast<uint32_t>(bytes.size())),
              static_cast<int>(bytes.size()));
  }

  // The next datagram, or false when none comes within timeout_ms.
  bool Receive(Bytes* out, uint32_t timeout_ms = kWaitMs) {
    bool readable = false;
    if (qvplatform::WaitReadable(socket_, timeout_ms, &readable) <= 0 || !readable) return false;
    uint8_t buffer[2048];
    const qvplatform::ReceiveResult result = qvplatform::ReceiveFrom(socket_, buffer, 2048);
    if (result.status != qvplatform::ReceiveStatus::kOk) return false;
    out->assign(buffer, buffer + result.length);
    return true;
  }

 private:
  qvplatform::SocketHandle socket_ = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint local_;
  bool bound_ = false;
};

class EchoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qvplatform::InitSocketLibrary());
    std::string error;
    ASSERT_TRUE(server_.Open(0, &error)) << error;
    ASSERT_NE(server_.port(), 0);
    thread_ = std::thread([this] { server_.Run(stop_, 0); });
    ASSERT_TRUE(client_.bound());
  }

  void TearDown() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  static void TearDownTestSuite() { qvplatform::ShutdownSocketLibrary(); }

  void Send(ClientSocket& from, const Bytes& bytes) { from.SendTo(server_.endpoint(), bytes); }

  // Connects `from` as user `uid` and checks the answer.
  void Connect(ClientSocket& from, int64_t uid) {
    Send(from, Control(234, 0x12345678u, uid));
    Bytes answer;
    ASSERT_TRUE(from.Receive(&answer));
    ASSERT_EQ(answer.size(), 18u);
    EXPECT_EQ(answer[0], 235);
    EXPECT_EQ(answer[1], 0);
    EXPECT_EQ(UidOf(answer), uid);
    EXPECT_TRUE(SignatureValid(answer, 0));
  }

  // The counts of the sender bound at `endpoint` (all zero before it sent).
  qvtools::EchoClientStats StatsOf(const ClientSocket& socket) const {
    for (const qvtools::EchoClientStats& stats : server_.Stats()) {
      if (stats.endpoint.address_be == socket.local().address_be &&
          stats.endpoint.port_be == socket.local().port_be) {
        return stats;
      }
    }
    return {};
  }

  // Waits until the counts of `socket` satisfy `done`.
  bool WaitForStats(const ClientSocket& socket,
                    const std::function<bool(const qvtools::EchoClientStats&)>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done(StatsOf(socket))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  qvtools::EchoServer server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  ClientSocket client_;
};

TEST_F(EchoServerTest, AnswersConnectWithTheRequestsUid) {
  const int64_t uids[] = {1, 0x1122334455667788, -2, INT64_MIN};
  for (const int64_t uid : uids) {
    SCOPED_TRACE(uid);
    Connect(client_, uid);
  }
  EXPECT_EQ(StatsOf(client_).connects, 4u);
  EXPECT_EQ(StatsOf(client_).uid, INT64_MIN);
}

TEST_F(EchoServerTest, EchoesDataRenumberedFromZeroPerClient) {
  constexpr int64_t kUid = 4242;
  Connect(client_, kUid);
  Send(client_, Control(236, 99, kUid));  // a keep-alive: counted, not answered
  Bytes sent[3];
  for (uint32_t i = 0; i < 3; ++i) {
    sent[i] = MakeData(1000 + i, kUid, 0xA0B0C0D0u + i, static_cast<uint8_t>(0x5A + i),
                       Payload(1 + 500 * i, static_cast<uint8_t>(i)));
    Send(client_, sent[i]);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Bytes echo;
    ASSERT_TRUE(client_.Receive(&echo));
    ASSERT_EQ(echo.size(), sent[i].size());
    EXPECT_EQ(echo[0], 237);
    EXPECT_EQ(echo[1], 0);
    EXPECT_EQ(NumberOf(echo), i);
    EXPECT_TRUE(SignatureValid(echo, 0));
    // uid, hdrWord, hdrByte and payload come back untouched.
    EXPECT_EQ(Bytes(echo.begin() + 10, echo.end()), Bytes(sent[i].begin() + 10, sent[i].end()));
  }

  // Another sender gets its own numbering.
  ClientSocket other;
  ASSERT_TRUE(other.bound());
  Connect(other, kUid + 1);
  Send(other, MakeData(77, kUid + 1, 1, 2, Payload(10, 3)));
  Bytes echo;
  ASSERT_TRUE(other.Receive(&echo));
  EXPECT_EQ(NumberOf(echo), 0u);

  const qvtools::EchoClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.keep_alives, 1u);
  EXPECT_EQ(stats.data, 3u);
  EXPECT_EQ(stats.echoed, 3u);
  EXPECT_EQ(stats.bad, 0u);
}

// The client sends each data datagram, then again right before the next one;
// only the first copy is echoed.
TEST_F(EchoServerTest, DropsTheRedundantCopies) {
  constexpr int64_t kUid = 7;
  constexpr uint32_t kFrames = 10;
  Connect(client_, kUid);
  for (uint32_t n = 0; n < kFrames; ++n) {
    if (n > 0) Send(client_, MakeData(n - 1, kUid, n - 1, 0, Payload(20, 1)));
    Send(client_, MakeData(n, kUid, n, 0, Payload(20, 1)));
  }
  // A marker after them: had any copy been echoed, it would come first.
  Send(client_, MakeData(500, kUid, 500, 0, Payload(20, 1)));
  for (uint32_t n = 0; n <= kFrames; ++n) {
    SCOPED_TRACE(n);
    Bytes echo;
    ASSERT_TRUE(client_.Receive(&echo));
    EXPECT_EQ(NumberOf(echo), n);
    EXPECT_EQ(qvutil::LoadLE32(&echo[18]), n < kFrames ? n : 500u);
  }
  const qvtools::EchoClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.data, 2 * kFrames);
  EXPECT_EQ(stats.echoed, kFrames + 1);
  EXPECT_EQ(stats.duplicates_dropped, kFrames - 1);
}

TEST_F(EchoServerTest, ResendIsByteIdentical) {
  constexpr int64_t kUid = 31;
  constexpr uint32_t kEchoes = 20;  // more than the 16 kept
  Connect(client_, kUid);
  std::vector<Bytes> echoes;
  for (uint32_t n = 0; n < kEchoes; ++n) {
    Send(client_, MakeData(n, kUid, n, 0, Payload(1 + n * 40, static_cast<uint8_t>(n))));
    Bytes echo;
    ASSERT_TRUE(client_.Receive(&echo));
    echoes.push_back(echo);
  }

  Send(client_, Control(238, 17, kUid));
  Bytes resent;
  ASSERT_TRUE(client_.Receive(&resent));
  EXPECT_EQ(resent, echoes[17]);

  // 3 has left the ring (its slot holds 19) and 25 was never sent: no answer,
  // so the next datagram is the answer to the request after them.
  Send(client_, Control(238, 3, kUid));
  Send(client_, Control(238, 25, kUid));
  Send(client_, Control(238, 4, kUid));
  ASSERT_TRUE(client_.Receive(&resent));
  EXPECT_EQ(resent, echoes[4]);

  const qvtools::EchoClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.resend_requests, 4u);
  EXPECT_EQ(stats.resends_answered, 2u);
  EXPECT_EQ(stats.resends_not_held, 2u);
}

TEST_F(EchoServerTest, CountsAndDropsBadDatagrams) {
  constexpr int64_t kUid = 99;
  Connect(client_, kUid);

  Bytes reserved_set = Control(236, 1, kUid);
  reserved_set[1] = 1;
  Bytes connect_short = Control(234, 0, kUid);
  connect_short.pop_back();
  Bytes resend_long = Control(238, 0, kUid);
  resend_long.push_back(0);
  std::vector<Bytes> bad = {
      Bytes{},                                    // empty
      Bytes(9, 234),                              // shorter than a header
      Control(1, 0, kUid),                        // unknown kind
      Control(235, 0, kUid),                      // a connect response, from a client
      connect_short,                              // 17 bytes
      resend_long,                                // 19 bytes
      reserved_set,                               // reserved byte not 0
      MakeData(1, kUid, 0, 0, Bytes{}),           // data without payload
      MakeData(2, kUid, 0, 0, Payload(1006, 1)),  // data longer than 1028 bytes
  };
  std::mt19937 random(12345);
  Bytes largest(65507);  // the largest UDP/IPv4 payload
  for (uint8_t& byte : largest) byte = static_cast<uint8_t>(random());
  largest[0] = 237;
  bad.push_back(largest);
  for (int i = 0; i < 30; ++i) {
    Bytes garbage(random() % 1500);
    for (uint8_t& byte : garbage) byte = static_cast<uint8_t>(random());
    if (!garbage.empty()) garbage[0] = static_cast<uint8_t>(random() % 234);  // no known kind
    bad.push_back(garbage);
  }

  // One at a time, so a slow server never has to buffer them all.
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    Send(client_, bad[i]);
    ASSERT_TRUE(WaitForStats(
        client_, [&](const qvtools::EchoClientStats& stats) { return stats.bad == i + 1; }));
  }

  // Data from a sender that never connected is not echoed either.
  ClientSocket stranger;
  ASSERT_TRUE(stranger.bound());
  Send(stranger, MakeData(0, kUid, 0, 0, Payload(10, 1)));
  ASSERT_TRUE(
      WaitForStats(stranger, [](const qvtools::EchoClientStats& stats) { return stats.bad == 1; }));

  // Nothing was answered, and the server still serves: the next datagram is
  // the answer to this connect request.
  Connect(client_, kUid);
  const qvtools::EchoClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.echoed, 0u);
  EXPECT_EQ(stats.data, 0u);
  EXPECT_EQ(stats.connects, 2u);
}

}  // namespace
}  // namespace qvtest
