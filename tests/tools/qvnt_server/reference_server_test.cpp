// The reference server, run in-process on a free port and driven through raw
// UDP sockets on 127.0.0.1 the way clients would.
#include "tools/qvnt_server/reference_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/support/socket_library_scope.h"
#include "tests/support/wire.h"
#include "util/byte_order.h"

namespace qvtest {
namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kQuietMs = 300;  // long enough to trust that nothing comes

// An 18-byte control datagram (connect request, keep-alive, resend request),
// signed as a client with `token` signs it.
Bytes Control(uint8_t kind, uint32_t number, int64_t uid, uint32_t token = 0) {
  Bytes out(18, 0);
  out[0] = kind;
  qvutil::StoreLE32(&out[2], number);
  qvutil::StoreLE64(&out[10], static_cast<uint64_t>(uid));
  const std::array<uint8_t, 4> signature = ExpectedSignature(out, token);
  std::copy(signature.begin(), signature.end(), out.begin() + 6);
  return out;
}

// A data datagram as a client with `token` sends it.
Bytes Data(uint32_t number, int64_t uid, uint32_t word, const Bytes& payload, uint32_t token = 0) {
  Bytes out = MakeData(number, uid, word, 0, payload);
  const std::array<uint8_t, 4> signature = ExpectedSignature(out, token);
  std::copy(signature.begin(), signature.end(), out.begin() + 6);
  return out;
}

Bytes Payload(size_t length, uint8_t seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

uint32_t WordOf(const Bytes& datagram) { return qvutil::LoadLE32(&datagram[18]); }

// A client-side socket bound to 127.0.0.1.
class ClientSocket {
 public:
  ClientSocket() {
    socket_ = qvplatform::OpenUdpSocket();
    qvplatform::Ipv4Endpoint local;
    local.address_be = qvplatform::LoopbackAddress();
    bound_ = socket_ != qvplatform::kInvalidSocket && qvplatform::Bind(socket_, local) &&
             qvplatform::GetLocalEndpoint(socket_, &local_);
    qvplatform::SetReceiveBufferSize(socket_, 1 << 20);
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

  // The next datagram of `kind`, skipping others.
  bool ReceiveKind(uint8_t kind, Bytes* out, uint32_t timeout_ms = kWaitMs) {
    while (Receive(out, timeout_ms)) {
      if (!out->empty() && (*out)[0] == kind) return true;
    }
    return false;
  }

 private:
  qvplatform::SocketHandle socket_ = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint local_;
  bool bound_ = false;
};

class ReferenceServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
    server_.reset();
  }

  // Starts a server with `options` on a free port.
  void Start(qvtools::ServerOptions options = qvtools::ServerOptions()) {
    options.port = 0;
    server_ = std::make_unique<qvtools::ReferenceServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Open(&error)) << error;
    ASSERT_NE(server_->port(), 0);
    server_->SetEventSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(events_mutex_);
      events_.push_back(line);
    });
    thread_ = std::thread([this] { server_->Run(stop_); });
  }

  void Send(ClientSocket& from, const Bytes& bytes) { from.SendTo(server_->endpoint(), bytes); }

  // Connects `from` as user `uid` and checks the answer, signed with `token`.
  void Connect(ClientSocket& from, int64_t uid, uint32_t token = 0) {
    Send(from, Control(234, 0x12345678u, uid, token));
    Bytes answer;
    ASSERT_TRUE(from.ReceiveKind(235, &answer));
    ASSERT_EQ(answer.size(), 18u);
    EXPECT_EQ(answer[1], 0);
    EXPECT_EQ(NumberOf(answer), 0x12345678u);
    EXPECT_EQ(UidOf(answer), uid);
    EXPECT_TRUE(SignatureValid(answer, token));
  }

  // The counts of the current client bound at the socket's endpoint (all zero
  // before it sent anything).
  qvtools::ClientStats StatsOf(const ClientSocket& socket) const {
    qvtools::ClientStats found;
    for (const qvtools::ClientStats& stats : server_->Stats()) {
      if (stats.endpoint.address_be == socket.local().address_be &&
          stats.endpoint.port_be == socket.local().port_be) {
        found = stats;
      }
    }
    return found;
  }

  // Waits until the counts of `socket` satisfy `done`.
  bool WaitForStats(const ClientSocket& socket,
                    const std::function<bool(const qvtools::ClientStats&)>& done,
                    uint32_t timeout_ms = kWaitMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(StatsOf(socket))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  SocketLibraryScope sockets_;
  std::unique_ptr<qvtools::ReferenceServer> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  ClientSocket client_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

TEST_F(ReferenceServerTest, AnswersConnectWithTheRequestsUid) {
  Start();
  const int64_t uids[] = {1, 0x1122334455667788, -2, INT64_MIN};
  for (const int64_t uid : uids) {
    SCOPED_TRACE(uid);
    ClientSocket socket;
    ASSERT_TRUE(socket.bound());
    Connect(socket, uid);
    Connect(socket, uid);  // the client's repeat: answered too
    EXPECT_EQ(StatsOf(socket).connects, 2u);
    EXPECT_EQ(StatsOf(socket).uid, uid);
    EXPECT_TRUE(StatsOf(socket).connected);
  }
}

TEST_F(ReferenceServerTest, EchoesDataRenumberedFromZeroPerClient) {
  Start();
  constexpr int64_t kUid = 4242;
  Connect(client_, kUid);
  Send(client_, Control(236, 99, kUid));  // a keep-alive: counted, not answered
  Bytes sent[3];
  for (uint32_t i = 0; i < 3; ++i) {
    sent[i] = Data(1000 + i, kUid, 0xA0B0C0D0u + i, Payload(1 + 500 * i, static_cast<uint8_t>(i)));
    sent[i][22] = static_cast<uint8_t>(0x5A + i);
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

  // Another client gets its own numbering.
  ClientSocket other;
  ASSERT_TRUE(other.bound());
  Connect(other, kUid + 1);
  Send(other, Data(77, kUid + 1, 1, Payload(10, 3)));
  Bytes echo;
  ASSERT_TRUE(other.Receive(&echo));
  EXPECT_EQ(NumberOf(echo), 0u);

  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.keep_alives, 1u);
  EXPECT_EQ(stats.data, 3u);
  EXPECT_EQ(stats.data_sent, 3u);
  EXPECT_EQ(stats.passed_on, 3u);
  EXPECT_EQ(stats.sent, 4u);  // the connect response too
  EXPECT_EQ(stats.received, 5u);
  EXPECT_EQ(stats.bad, 0u);
}

// The client sends each data datagram, then again right before the next one;
// only the first copy is passed on.
TEST_F(ReferenceServerTest, DropsTheRedundantCopies) {
  Start();
  constexpr int64_t kUid = 7;
  constexpr uint32_t kFrames = 10;
  Connect(client_, kUid);
  for (uint32_t n = 0; n < kFrames; ++n) {
    if (n > 0) Send(client_, Data(n - 1, kUid, n - 1, Payload(20, 1)));
    Send(client_, Data(n, kUid, n, Payload(20, 1)));
  }
  // A marker after them: had any copy been echoed, it would come first.
  Send(client_, Data(kFrames, kUid, 500, Payload(20, 1)));
  for (uint32_t n = 0; n <= kFrames; ++n) {
    SCOPED_TRACE(n);
    Bytes echo;
    ASSERT_TRUE(client_.Receive(&echo));
    EXPECT_EQ(NumberOf(echo), n);
    EXPECT_EQ(WordOf(echo), n < kFrames ? n : 500u);
  }
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.data, 2 * kFrames);
  EXPECT_EQ(stats.data_sent, kFrames + 1);
  EXPECT_EQ(stats.duplicates, kFrames - 1);
  EXPECT_EQ(stats.gaps, 0u);
}

// --extra-copy-distance K: each new datagram m to a client is followed by
// m - K again, byte for byte as first sent.
TEST_F(ReferenceServerTest, SendsAnExtraCopyKDatagramsLater) {
  qvtools::ServerOptions options;
  options.extra_copy_distance = 3;
  Start(options);
  constexpr int64_t kUid = 9;
  constexpr uint32_t kFrames = 8;
  Connect(client_, kUid);
  std::vector<uint32_t> expected;
  for (uint32_t n = 0; n < kFrames; ++n) {
    Send(client_, Data(n, kUid, n, Payload(40, static_cast<uint8_t>(n))));
    expected.push_back(n);
    if (n >= 3) expected.push_back(n - 3);
  }
  std::vector<uint32_t> numbers;
  std::vector<Bytes> first(kFrames);
  for (size_t i = 0; i < expected.size(); ++i) {
    Bytes echo;
    ASSERT_TRUE(client_.Receive(&echo));
    const uint32_t number = NumberOf(echo);
    numbers.push_back(number);
    ASSERT_LT(number, kFrames);
    if (first[number].empty()) {
      first[number] = echo;
    } else {
      EXPECT_EQ(echo, first[number]);
    }
  }
  EXPECT_EQ(numbers, expected);
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.data_sent, kFrames);
  EXPECT_EQ(stats.extra_copies_sent, kFrames - 3);
  EXPECT_NE(server_->Report().find("5 extra copies"), std::string::npos);
}

TEST_F(ReferenceServerTest, AnswersResendRequestsByteForByteWhileHeld) {
  Start();
  constexpr int64_t kUid = 31;
  constexpr uint32_t kEchoes = 20;  // more than the 16 kept
  Connect(client_, kUid);
  std::vector<Bytes> echoes;
  for (uint32_t n = 0; n < kEchoes; ++n) {
    Send(client_, Data(n, kUid, n, Payload(1 + n * 40, static_cast<uint8_t>(n))));
    Bytes echo;
    ASSERT_TRUE(client_.Receive(&echo));
    echoes.push_back(echo);
  }

  // Each request datagram is answered, the client's second copy too.
  Send(client_, Control(238, 17, kUid));
  Send(client_, Control(238, 17, kUid));
  Bytes resent;
  for (int copy = 0; copy < 2; ++copy) {
    ASSERT_TRUE(client_.Receive(&resent));
    EXPECT_EQ(resent, echoes[17]);
  }

  // 3 has left the ring (its slot holds 19: a request for the 16th number
  // below the newest is never answered) and 25 was never sent: no answer, so
  // the next datagram is the answer to the request after them.
  Send(client_, Control(238, 3, kUid));
  Send(client_, Control(238, 25, kUid));
  Send(client_, Control(238, 4, kUid));
  ASSERT_TRUE(client_.Receive(&resent));
  EXPECT_EQ(resent, echoes[4]);

  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.resend_requests, 5u);
  EXPECT_EQ(stats.resends_answered, 3u);
  EXPECT_EQ(stats.resends_not_held, 2u);
}

// After a jump ahead the server asks twice for each missing number (at most
// the 15 below the new highest, which the client still holds), passes on
// whatever comes in the window, and drops what is older.
TEST_F(ReferenceServerTest, AsksForMissingDataAndDropsLateAndDuplicates) {
  Start();
  constexpr int64_t kUid = 12;
  Connect(client_, kUid);
  struct Step {
    uint32_t number;
    std::vector<uint32_t> asked;  // resend requests expected before the echo
    bool passed_on;
  };
  std::vector<uint32_t> asked_for_100;
  for (uint32_t n = 85; n < 100; ++n) asked_for_100.push_back(n);  // what the client holds
  const Step steps[] = {
      {0, {}, true},   {5, {1, 2, 3, 4}, true},    {3, {}, true},   // missing: recovered
      {3, {}, false},                                               // again: a duplicate
      {6, {}, true},   {100, asked_for_100, true}, {99, {}, true},  // recovered
      {84, {}, true},                                               // 16 below: still welcome
      {83, {}, false},  // 17 below the highest: late (followed by 84, it would renumber)
      {2, {}, false},  // asked for long ago, too late now
  };
  uint32_t echoes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.number);
    Send(client_, Data(step.number, kUid, step.number, Payload(8, 1)));
    for (const uint32_t number : step.asked) {
      for (int copy = 0; copy < 2; ++copy) {
        Bytes request;
        ASSERT_TRUE(client_.Receive(&request));
        ASSERT_EQ(request.size(), 18u);
        EXPECT_EQ(request[0], 238);
        EXPECT_EQ(NumberOf(request), number);
        EXPECT_EQ(UidOf(request), kUid);
        EXPECT_TRUE(SignatureValid(request, 0));
      }
    }
    if (step.passed_on) {
      Bytes echo;
      ASSERT_TRUE(client_.Receive(&echo));
      EXPECT_EQ(echo[0], 237);
      EXPECT_EQ(WordOf(echo), step.number);
      EXPECT_EQ(NumberOf(echo), echoes++);
    }
  }
  Bytes nothing;
  EXPECT_FALSE(client_.Receive(&nothing, kQuietMs));

  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.gaps, 2u);
  EXPECT_EQ(stats.missing, 4u + 93u);
  EXPECT_EQ(stats.resend_requests_sent, 4u + 15u);
  EXPECT_EQ(stats.recovered, 3u);
  EXPECT_EQ(stats.duplicates, 1u);
  EXPECT_EQ(stats.late, 2u);
  EXPECT_EQ(stats.data_sent, echoes);
  EXPECT_EQ(stats.sent, 1u + 2u * 19u + echoes);
}

// Datagrams from a client's address numbered far from its stream (forged, or
// left over) wait for a successor that confirms them; the real stream goes
// on being passed on, and a real renumbering is still followed.
TEST_F(ReferenceServerTest, StrayNumbersCannotMuteAClient) {
  struct Case {
    const char* name;
    std::vector<int64_t> strays;  // offsets from the next real number, sent before it
    uint64_t renumberings;
  } cases[] = {
      {"one forged 1000000 ahead", {1000000}, 0},
      {"two forged 1000000 and 1000001 ahead", {1000000, 1000001}, 2},
      {"one forged far behind", {-5000}, 0},
      // Renumbered back by the pair, the real stream is then far ahead
      // and confirms itself.
      {"two forged far behind in sequence", {-5000, -4999}, 2},
      // Just ahead: the server asks for the real stream's next numbers, and
      // those, far behind a highest number that nothing backs, confirm
      // themselves as well.
      {"two forged just ahead", {17, 34}, 1},
      {"two forged just ahead in sequence", {17, 18}, 1},
  };
  int64_t uid = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSocket client;
    Start();
    Connect(client, ++uid);
    const uint32_t first = 10000;
    uint32_t echoes = 0;
    for (uint32_t i = 0; i < 30; ++i) {
      const uint32_t number = first + i;
      if (i == 10) {
        for (const int64_t offset : c.strays) {
          Send(client, Data(static_cast<uint32_t>(number + offset), uid, 0xEEEE, Payload(4, 9)));
        }
      }
      Send(client, Data(number, uid, i, Payload(8, 1)));
    }
    // Every real frame comes back, in order; forged ones may come back too.
    std::vector<uint32_t> words;
    Bytes echo;
    while (client.ReceiveKind(237, &echo, kQuietMs)) {
      if (WordOf(echo) != 0xEEEE) words.push_back(WordOf(echo));
      ++echoes;
    }
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 30; ++i) expected.push_back(i);
    EXPECT_EQ(words, expected);
    EXPECT_EQ(StatsOf(client).renumberings, c.renumberings);
    stop_.store(true);
    thread_.join();
    stop_.store(false);
  }
}

// With --resend-attempts a missing number is asked for again until it
// arrives, at most that many times.
TEST_F(ReferenceServerTest, AsksAgainForMissingDataUpToTheAttempts) {
  qvtools::ServerOptions options;
  options.resend_attempts = 3;
  Start(options);
  constexpr int64_t kUid = 14;
  Connect(client_, kUid);
  Send(client_, Data(0, kUid, 0, Payload(8, 1)));
  Send(client_, Data(2, kUid, 2, Payload(8, 1)));  // 1 missing
  Send(client_, Data(4, kUid, 4, Payload(8, 1)));  // 3 missing
  std::vector<uint32_t> asked;
  Bytes datagram;
  while (client_.Receive(&datagram, 1500)) {
    if (datagram[0] == 238) asked.push_back(NumberOf(datagram));
    // 3 comes once its third pair has gone out, whenever the server's
    // schedule put that pair among 1's.
    if (datagram[0] == 238 && NumberOf(datagram) == 3 &&
        std::count(asked.begin(), asked.end(), 3u) == 6) {
      Send(client_, Data(3, kUid, 3, Payload(8, 1)));
    }
  }
  // 1: three pairs; 3: answered after its third pair, so no more.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 1u), 6);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 3u), 6);
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.resend_requests_sent, 2u);
  EXPECT_EQ(stats.re_requests_sent, 4u);
  EXPECT_EQ(stats.recovered_later, 1u);
  EXPECT_EQ(stats.recovered, 1u);
}

// The client's first datagrams may come out of order: one below the first
// number received is passed on, but it was never missing, so the statistics
// never show more recovered than missing.
TEST_F(ReferenceServerTest, DataBelowTheFirstNumberIsPassedOnButNotRecovered) {
  Start();
  constexpr int64_t kUid = 13;
  Connect(client_, kUid);
  for (const uint32_t number : {2u, 0u, 1u, 1u}) {
    Send(client_, Data(number, kUid, number, Payload(8, 1)));
  }
  for (const uint32_t word : {2u, 0u, 1u}) {
    Bytes echo;
    ASSERT_TRUE(client_.ReceiveKind(237, &echo));
    EXPECT_EQ(WordOf(echo), word);
  }
  Bytes nothing;
  EXPECT_FALSE(client_.Receive(&nothing, kQuietMs));
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.missing, 0u);
  EXPECT_EQ(stats.recovered, 0u);
  EXPECT_EQ(stats.duplicates, 1u);
  EXPECT_EQ(stats.passed_on, 3u);
}

// Senders beyond --max-clients, when every client has sent data, are counted
// and dropped; the ones served go on.
TEST_F(ReferenceServerTest, SendersBeyondTheLimitAreCountedAndDropped) {
  qvtools::ServerOptions options;
  options.max_clients = 2;
  Start(options);
  ClientSocket second;
  ClientSocket third;
  ASSERT_TRUE(second.bound() && third.bound());
  Bytes answer;
  Connect(client_, 1);
  Send(client_, Data(0, 1, 8, Payload(4, 1)));
  ASSERT_TRUE(client_.ReceiveKind(237, &answer));
  Connect(second, 2);
  Send(second, Data(0, 2, 8, Payload(4, 1)));
  ASSERT_TRUE(second.ReceiveKind(237, &answer));
  Send(third, Control(234, 7, 3));
  EXPECT_FALSE(third.Receive(&answer, kQuietMs));
  EXPECT_EQ(server_->untracked_datagrams(), 1u);
  EXPECT_EQ(server_->Stats().size(), 2u);
  Send(second, Data(1, 2, 9, Payload(4, 1)));
  ASSERT_TRUE(second.ReceiveKind(237, &answer));
  EXPECT_EQ(WordOf(answer), 9u);
}

uint64_t EndpointKey(const ClientSocket& socket) {
  return (uint64_t{socket.local().address_be} << 16) | socket.local().port_be;
}

// The server holds 2000 clients at once. The sockets go in rounds of 500, so
// that a machine's usual limit of open files is enough; a client stays known
// to the server after its socket is closed, until it is forgotten.
TEST_F(ReferenceServerTest, HoldsTwoThousandClientsAtOnce) {
  constexpr size_t kClients = 2000;
  qvtools::ServerOptions options;
  options.max_clients = kClients;
  Start(options);
  std::set<uint64_t> endpoints;
  while (endpoints.size() < kClients) {
    std::vector<std::unique_ptr<ClientSocket>> round;
    while (round.size() < 500 && endpoints.size() + round.size() < kClients) {
      auto socket = std::make_unique<ClientSocket>();
      ASSERT_TRUE(socket->bound());
      // A port may come again after its socket was closed: that is the same client.
      if (endpoints.count(EndpointKey(*socket)) == 0) round.push_back(std::move(socket));
    }
    for (size_t i = 0; i < round.size(); ++i) {
      Send(*round[i], Control(234, 1, static_cast<int64_t>(endpoints.size() + i)));
    }
    for (auto& socket : round) {
      Bytes answer;
      ASSERT_TRUE(socket->ReceiveKind(235, &answer));
      endpoints.insert(EndpointKey(*socket));
    }
  }
  const std::vector<qvtools::ClientStats> stats = server_->Stats();
  ASSERT_EQ(stats.size(), kClients);
  EXPECT_TRUE(std::all_of(stats.begin(), stats.end(),
                          [](const qvtools::ClientStats& s) { return s.connected; }));
  EXPECT_EQ(server_->untracked_datagrams(), 0u);
  // One more is over the limit: none of the 2000 has sent data, so the one
  // heard from longest ago makes room. It needs a port none of the 2000 had,
  // or the server rightly takes it for a client it already knows.
  std::unique_ptr<ClientSocket> extra;
  do {
    extra = std::make_unique<ClientSocket>();
    ASSERT_TRUE(extra->bound());
  } while (endpoints.count(EndpointKey(*extra)) != 0);
  Connect(*extra, 99999);
  EXPECT_EQ(server_->untracked_datagrams(), 0u);
  EXPECT_EQ(server_->evicted_sessions(), 1u);
  const std::vector<qvtools::ClientStats> after = server_->Stats();
  ASSERT_EQ(after.size(), kClients + 1);
  EXPECT_TRUE(after.front().evicted);
  EXPECT_EQ(after.front().uid, 0);  // the first to connect
}

TEST_F(ReferenceServerTest, RelaysToEveryOtherConnectedClient) {
  qvtools::ServerOptions options;
  options.mode = qvtools::ServerMode::kRelay;
  Start(options);
  ClientSocket b, c, stranger;
  ASSERT_TRUE(b.bound() && c.bound() && stranger.bound());
  Connect(client_, 1);
  Connect(b, 2);
  Connect(c, 3);
  Send(stranger, Control(236, 0, 4));  // heard from, but never connected

  for (uint32_t n = 0; n < 3; ++n) {
    Send(client_, Data(n, 1, 100 + n, Payload(30, static_cast<uint8_t>(n))));
  }
  for (ClientSocket* receiver : {&b, &c}) {
    for (uint32_t n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      Bytes relayed;
      ASSERT_TRUE(receiver->Receive(&relayed));
      EXPECT_EQ(relayed[0], 237);
      EXPECT_EQ(NumberOf(relayed), n);  // each receiver's own numbering
      EXPECT_EQ(WordOf(relayed), 100 + n);
      EXPECT_EQ(UidOf(relayed), 1);
    }
  }
  // b answers: only the others hear it, numbered on from where they were.
  Send(b, Data(0, 2, 900, Payload(5, 9)));
  Bytes relayed;
  ASSERT_TRUE(client_.Receive(&relayed));
  EXPECT_EQ(NumberOf(relayed), 0u);
  EXPECT_EQ(WordOf(relayed), 900u);
  ASSERT_TRUE(c.Receive(&relayed));
  EXPECT_EQ(NumberOf(relayed), 3u);
  EXPECT_EQ(WordOf(relayed), 900u);

  EXPECT_FALSE(b.Receive(&relayed, kQuietMs));
  EXPECT_FALSE(stranger.Receive(&relayed, kQuietMs));
  EXPECT_EQ(server_->untracked_datagrams(), 1u);  // the stranger's keep-alive
  EXPECT_EQ(StatsOf(client_).passed_on, 6u);
  EXPECT_EQ(StatsOf(b).passed_on, 2u);
  EXPECT_EQ(StatsOf(c).data_sent, 4u);
  EXPECT_FALSE(StatsOf(stranger).connected);
}

// With a token for a user every datagram of that user must carry the token's
// signature, and what goes to that user carries it; without one, anything goes.
TEST_F(ReferenceServerTest, ChecksSignaturesOfUsersWithTokens) {
  constexpr int64_t kChecked = 5;
  constexpr int64_t kUnchecked = 6;
  constexpr uint32_t kToken = 0xC0FFEE01u;
  qvtools::ServerOptions options;
  options.tokens[kChecked] = kToken;
  Start(options);

  // Wrongly signed connect requests get no answer, and from a new sender
  // not even an entry.
  Send(client_, Control(234, 1, kChecked, kToken + 1));
  Send(client_, Control(234, 2, kChecked, 0));
  ASSERT_TRUE(WaitForStats(
      client_, [&](const qvtools::ClientStats&) { return server_->untracked_datagrams() == 2; }));
  EXPECT_TRUE(server_->Stats().empty());
  Connect(client_, kChecked, kToken);
  EXPECT_TRUE(StatsOf(client_).token_checked);
  Send(client_, Control(234, 3, kChecked, kToken + 1));
  ASSERT_TRUE(
      WaitForStats(client_, [](const qvtools::ClientStats& s) { return s.bad_signatures == 1; }));

  // Data, keep-alives and resend requests with the wrong signature are
  // dropped; the right ones are served, and the echo is signed with the token.
  Bytes bad_data = Data(0, kChecked, 1, Payload(10, 1), kToken ^ 0x100);
  Send(client_, bad_data);
  Send(client_, Control(236, 9, kChecked, 1));
  Send(client_, Control(238, 0, kChecked, 2));
  Send(client_, Data(0, kChecked, 2, Payload(10, 1), kToken));
  Bytes echo;
  ASSERT_TRUE(client_.Receive(&echo));
  EXPECT_EQ(WordOf(echo), 2u);
  EXPECT_TRUE(SignatureValid(echo, kToken));
  EXPECT_FALSE(SignatureValid(echo, 0));
  qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.bad_signatures, 4u);
  EXPECT_EQ(stats.data, 1u);
  EXPECT_EQ(stats.keep_alives, 0u);
  EXPECT_EQ(stats.resend_requests, 0u);

  // A user without a token: any signature, and answers signed with 0.
  ClientSocket other;
  ASSERT_TRUE(other.bound());
  Bytes garbled = Control(234, 0x12345678u, kUnchecked, 0);
  garbled[6] ^= 0xFF;
  Send(other, garbled);
  Bytes answer;
  ASSERT_TRUE(other.Receive(&answer));
  EXPECT_EQ(answer[0], 235);
  EXPECT_TRUE(SignatureValid(answer, 0));
  Send(other, Data(0, kUnchecked, 3, Payload(4, 1), 0xDEAD));
  ASSERT_TRUE(other.Receive(&echo));
  EXPECT_EQ(WordOf(echo), 3u);
  EXPECT_TRUE(SignatureValid(echo, 0));
  EXPECT_EQ(StatsOf(other).bad_signatures, 0u);
  EXPECT_FALSE(StatsOf(other).token_checked);
}

// A connect request from a live session's address and port, be it the
// client's own repeat (answered) or forged with its address and another user
// id (refused), resets nothing: the numbering both ways goes on. (Once, a
// forged request with another user id restarted both numberings, and the
// client's next frames were dropped as duplicates.)
TEST_F(ReferenceServerTest, ARepeatedConnectRequestResetsNothing) {
  Start();
  Connect(client_, 1);
  Bytes echo;
  for (uint32_t n = 0; n < 5; ++n) {
    Send(client_, Data(n, 1, n, Payload(3, 1)));
    ASSERT_TRUE(client_.Receive(&echo));
    EXPECT_EQ(NumberOf(echo), n);
  }
  Connect(client_, 1);  // answered
  Send(client_, Control(234, 0x12345678u, 2));
  EXPECT_FALSE(client_.Receive(&echo, kQuietMs));  // another user's: refused
  for (uint32_t n = 5; n < 8; ++n) {
    SCOPED_TRACE(n);
    Send(client_, Data(n, 1, 100 + n, Payload(3, 1)));
    ASSERT_TRUE(client_.Receive(&echo));
    EXPECT_EQ(WordOf(echo), 100 + n);
    EXPECT_EQ(NumberOf(echo), n);
  }
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.uid, 1);
  EXPECT_EQ(stats.connects, 2u);
  EXPECT_EQ(stats.refused_connects, 1u);
  EXPECT_EQ(stats.passed_on, 8u);
  EXPECT_EQ(stats.duplicates + stats.late, 0u);
  std::lock_guard<std::mutex> lock(events_mutex_);
  EXPECT_EQ(events_.size(), 1u);  // connected as 1, once
}

// One-byte datagrams from 4300 source ports once took 4300 client entries,
// filled --max-clients 4096 for the 180 s forget time, and a real client
// could not connect. Now junk takes no entry, so the client connects.
// While user 1 streams, a connect request for user 2 from user 1's address,
// be it forged by user 2 with its own token or a genuine request of user 2
// replayed from the wire, is not answered and changes nothing. (Once either
// started a session for user 2 there, and all of user 1's later frames failed
// user 2's signature check.)
TEST_F(ReferenceServerTest, NoConnectRequestTakesALiveSessionOver) {
  constexpr uint32_t kToken1 = 0x11110001u;
  constexpr uint32_t kToken2 = 0x22220002u;
  qvtools::ServerOptions options;
  options.tokens[1] = kToken1;
  options.tokens[2] = kToken2;
  Start(options);
  ClientSocket user2;
  ASSERT_TRUE(user2.bound());
  Connect(client_, 1, kToken1);
  // User 2's genuine request, as a listener on the wire would capture it.
  const Bytes genuine = Control(234, 0x5EED, 2, kToken2);
  Send(user2, genuine);
  Bytes echo;
  ASSERT_TRUE(user2.ReceiveKind(235, &echo));

  uint32_t n = 0;
  const Bytes forged = Control(234, 0xF00D, 2, kToken2);
  for (const Bytes* request : {&forged, &genuine, &forged}) {
    Send(client_, Data(n, 1, n, Payload(5, 1), kToken1));
    ASSERT_TRUE(client_.ReceiveKind(237, &echo));
    EXPECT_EQ(NumberOf(echo), n);
    ++n;
    Send(client_, *request);
    Send(client_, Data(n, 1, n, Payload(5, 1), kToken1));
    ASSERT_TRUE(client_.Receive(&echo));
    EXPECT_EQ(echo[0], 237) << "the request was answered";
    EXPECT_EQ(NumberOf(echo), n);
    EXPECT_EQ(WordOf(echo), n);
    EXPECT_TRUE(SignatureValid(echo, kToken1));
    ++n;
  }
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.uid, 1);
  EXPECT_EQ(stats.refused_connects, 3u);
  EXPECT_EQ(stats.passed_on, n);
  EXPECT_EQ(stats.bad_signatures + stats.duplicates + stats.late, 0u);
  EXPECT_NE(server_->Report().find("3 connect for another user refused"), std::string::npos);
}

// The system hands a gone client's port to a new socket. Once the old
// session has been silent for the live time, a connect request on that port
// starts a new session with its own window and numbering both ways, within
// the 6 s a client spends on its connect attempts: another user's (once it
// was taken for the old, token-checked user, and lost every frame to bad
// signatures) and the same user's reconnect (once its first frames were
// dropped as duplicates of the old session's).
TEST_F(ReferenceServerTest, ANewSessionOnAGonePort) {
  constexpr uint32_t kToken1 = 0x11110001u;
  qvtools::ServerOptions options;
  options.tokens[1] = kToken1;
  Start(options);
  struct Case {
    const char* name;
    int64_t uid;
    uint32_t token;
  };
  const Case cases[] = {{"another user, without a token", 3, 0}, {"the same user again", 3, 0}};
  Connect(client_, 1, kToken1);
  uint32_t token = kToken1;
  int64_t uid = 1;
  Bytes echo;
  for (uint32_t n = 0; n < 10; ++n) {
    Send(client_, Data(n, uid, n, Payload(5, 1), token));
    ASSERT_TRUE(client_.ReceiveKind(237, &echo));
  }
  // Each case's new session sends 10 frames: the old session of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same user's own request would be taken for a repeat while its
    // session is live: it reconnects after a silence. Another user's new
    // client may get the port at once.
    if (c.uid == uid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(qvtools::ReferenceServer::kLiveMs) +
                                  std::chrono::milliseconds(300));
    }
    // The new client's attempts as the library makes them: a request every
    // 300 ms, for 20 attempts.
    const auto gone = std::chrono::steady_clock::now();
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
      Send(client_, Control(234, 100 + attempt, c.uid, c.token));
      answered = client_.ReceiveKind(235, &echo, 300);
    }
    ASSERT_TRUE(answered);
    const auto waited = std::chrono::steady_clock::now() - gone;
    if (c.uid != uid) {
      // Another user's request waited for the silence.
      EXPECT_GE(waited, std::chrono::milliseconds(qvtools::ReferenceServer::kLiveMs));
    }
    EXPECT_EQ(UidOf(echo), c.uid);
    EXPECT_TRUE(SignatureValid(echo, c.token));
    uid = c.uid;
    token = c.token;
    for (uint32_t n = 0; n < 10; ++n) {
      Send(client_, Data(n, uid, 50 + n, Payload(5, 2), token));
      ASSERT_TRUE(client_.ReceiveKind(237, &echo)) << n;
      EXPECT_EQ(NumberOf(echo), n);
      EXPECT_EQ(WordOf(echo), 50 + n);
      EXPECT_TRUE(SignatureValid(echo, token));
    }
    const qvtools::ClientStats stats = StatsOf(client_);
    EXPECT_EQ(stats.uid, uid);
    EXPECT_EQ(stats.passed_on, 10u);
    EXPECT_EQ(stats.duplicates + stats.bad_signatures, 0u);
  }
  size_t replaced = 0;
  for (const qvtools::ClientStats& stats : server_->Stats()) replaced += stats.replaced ? 1 : 0;
  EXPECT_EQ(replaced, 2u);
}

// Connect requests from more ports than the table holds, for users without
// tokens: sessions that sent no data make room for new ones, the one heard
// from longest ago first, so real clients still connect, and a client that
// streams is never let go for a newcomer. (Once 4097 of them filled the
// table for the 180 s forget time.)
TEST_F(ReferenceServerTest, AConnectFloodCannotLockClientsOut) {
  constexpr size_t kTable = 256;
  constexpr size_t kFlood = 600;
  qvtools::ServerOptions options;
  options.max_clients = kTable;
  Start(options);
  Connect(client_, 1);
  Bytes echo;
  uint32_t n = 0;
  Send(client_, Data(n, 1, n, Payload(5, 1)));
  ASSERT_TRUE(client_.ReceiveKind(237, &echo));
  ++n;
  std::vector<std::unique_ptr<ClientSocket>> flood;
  for (size_t i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<ClientSocket>());
    ASSERT_TRUE(flood.back()->bound());
    Send(*flood.back(), Control(234, 1, static_cast<int64_t>(1000 + i)));
    if (i % 100 == 99) {
      // The streaming client goes on meanwhile.
      Send(client_, Data(n, 1, n, Payload(5, 1)));
      ASSERT_TRUE(client_.ReceiveKind(237, &echo));
      EXPECT_EQ(NumberOf(echo), n);
      ++n;
    }
  }
  // Every flooding request was answered, none dropped as untracked.
  for (auto& socket : flood) ASSERT_TRUE(socket->ReceiveKind(235, &echo));
  EXPECT_EQ(server_->untracked_datagrams(), 0u);
  EXPECT_EQ(server_->evicted_sessions(), kFlood + 1 - kTable);
  // A real client still connects, and streams.
  ClientSocket late_comer;
  ASSERT_TRUE(late_comer.bound());
  Connect(late_comer, 2);
  Send(late_comer, Data(0, 2, 7, Payload(5, 1)));
  ASSERT_TRUE(late_comer.ReceiveKind(237, &echo));
  EXPECT_EQ(WordOf(echo), 7u);
  EXPECT_TRUE(StatsOf(client_).connected);
  EXPECT_FALSE(StatsOf(client_).forgotten);
  EXPECT_EQ(StatsOf(client_).passed_on, n);
  // The first of the flood went first.
  for (const qvtools::ClientStats& stats : server_->Stats()) {
    if (stats.uid == 1000) {
      EXPECT_TRUE(stats.evicted);
    }
  }
  EXPECT_NE(server_->Report().find("let go to make room"), std::string::npos);
}

TEST_F(ReferenceServerTest, JunkFromManyPortsCannotFillTheClientTable) {
  constexpr size_t kJunkPorts = 4300;
  qvtools::ServerOptions options;
  options.max_clients = 4096;
  Start(options);
  size_t sent = 0;
  while (sent < kJunkPorts) {
    // In rounds, so that a machine's usual limit of open files is enough.
    std::vector<std::unique_ptr<ClientSocket>> round;
    while (round.size() < 500 && sent + round.size() < kJunkPorts) {
      round.push_back(std::make_unique<ClientSocket>());
      ASSERT_TRUE(round.back()->bound());
    }
    for (auto& socket : round) Send(*socket, Bytes{0x5A});
    sent += round.size();
    ASSERT_TRUE(WaitForStats(client_, [&](const qvtools::ClientStats&) {
      return server_->untracked_datagrams() == sent;
    }));
  }
  EXPECT_TRUE(server_->Stats().empty());
  // Nor do other well-formed datagrams from strangers, or a connect request
  // for a user with a token that is not signed with it.
  ClientSocket stranger;
  ASSERT_TRUE(stranger.bound());
  Send(stranger, Control(236, 1, 5));
  Send(stranger, Control(238, 1, 5));
  Send(stranger, Data(0, 5, 0, Payload(4, 1)));
  ASSERT_TRUE(WaitForStats(client_, [&](const qvtools::ClientStats&) {
    return server_->untracked_datagrams() == sent + 3;
  }));
  EXPECT_TRUE(server_->Stats().empty());
  Connect(client_, 1);
  EXPECT_EQ(server_->Stats().size(), 1u);
}

TEST_F(ReferenceServerTest, AnUnsignedConnectForAUserWithATokenTakesNoEntry) {
  qvtools::ServerOptions options;
  options.tokens[5] = 0xC0FFEE01u;
  Start(options);
  Send(client_, Control(234, 1, 5, 0));
  ASSERT_TRUE(WaitForStats(
      client_, [&](const qvtools::ClientStats&) { return server_->untracked_datagrams() == 1; }));
  EXPECT_TRUE(server_->Stats().empty());
  Connect(client_, 5, 0xC0FFEE01u);
  EXPECT_TRUE(StatsOf(client_).connected);
}

TEST_F(ReferenceServerTest, ForgetsSilentClientsAndKeepAlivesKeepThem) {
  qvtools::ServerOptions options;
  options.forget_after_ms = 2500;
  Start(options);
  ClientSocket silent;
  ASSERT_TRUE(silent.bound());
  Connect(client_, 1);
  Connect(silent, 2);

  // The silent one goes; the one sending keep-alives stays.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool forgotten = false;
  while (!forgotten && std::chrono::steady_clock::now() < deadline) {
    Send(client_, Control(236, 0, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const qvtools::ClientStats& stats : server_->Stats()) {
      forgotten = forgotten || (stats.uid == 2 && stats.forgotten);
    }
  }
  ASSERT_TRUE(forgotten);
  EXPECT_TRUE(StatsOf(client_).connected);
  EXPECT_FALSE(StatsOf(client_).forgotten);
  EXPECT_GT(StatsOf(client_).keep_alives, 0u);

  // Forgotten means not connected: its data are dropped until it connects.
  Send(silent, Data(0, 2, 1, Payload(3, 1)));
  ASSERT_TRUE(WaitForStats(
      silent, [&](const qvtools::ClientStats&) { return server_->untracked_datagrams() == 1; }));
  Bytes echo;
  EXPECT_FALSE(silent.Receive(&echo, kQuietMs));
  Connect(silent, 2);
  Send(silent, Data(0, 2, 1, Payload(3, 1)));
  ASSERT_TRUE(silent.Receive(&echo));
  EXPECT_EQ(NumberOf(echo), 0u);

  const std::string report = server_->Report();
  EXPECT_NE(report.find("user 2, forgotten after a silence"), std::string::npos) << report;
  std::lock_guard<std::mutex> lock(events_mutex_);
  EXPECT_NE(std::find_if(events_.begin(), events_.end(),
                         [](const std::string& e) {
                           return e.find("(user 2) forgotten") != std::string::npos;
                         }),
            events_.end());
}

TEST_F(ReferenceServerTest, CountsAndDropsBadDatagramsOfAnyLength) {
  Start();
  constexpr int64_t kUid = 99;
  Connect(client_, kUid);

  Bytes reserved_set = Control(236, 1, kUid);
  reserved_set[1] = 1;
  Bytes connect_short = Control(234, 0, kUid);
  connect_short.pop_back();
  Bytes resend_long = Control(238, 0, kUid);
  resend_long.push_back(0);
  std::vector<Bytes> bad = {
      Bytes{},                             // empty
      Bytes(9, 234),                       // shorter than a header
      Control(1, 0, kUid),                 // unknown kind
      Control(235, 0, kUid),               // a connect response, from a client
      connect_short,                       // 17 bytes
      resend_long,                         // 19 bytes
      reserved_set,                        // reserved byte not 0
      Data(1, kUid, 0, Bytes{}),           // data without payload
      Data(2, kUid, 0, Payload(1006, 1)),  // data longer than 1028 bytes
  };
  // Every kind at lengths around each boundary, and far beyond, up to the
  // largest UDP/IPv4 payload; only the lengths a client sends are valid.
  std::mt19937 random(12345);
  const uint32_t lengths[] = {0,  1,  2,    9,    10,   11,   17,    19,
                              22, 23, 1029, 1030, 1500, 4096, 65506, 65507};
  for (const uint8_t kind : {234, 235, 236, 237, 238, 0, 255}) {
    for (const uint32_t length : lengths) {
      Bytes datagram(length);
      for (uint8_t& byte : datagram) byte = static_cast<uint8_t>(random());
      if (length > 0) datagram[0] = kind;
      if (length > 1) datagram[1] = 0;
      bad.push_back(datagram);
    }
  }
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
        client_, [&](const qvtools::ClientStats& stats) { return stats.bad == i + 1; }));
  }

  // Data and resend requests from a sender that never connected are only
  // counted.
  ClientSocket stranger;
  ASSERT_TRUE(stranger.bound());
  Send(stranger, Data(0, kUid, 0, Payload(10, 1)));
  Send(stranger, Control(238, 0, kUid));
  ASSERT_TRUE(WaitForStats(
      stranger, [&](const qvtools::ClientStats&) { return server_->untracked_datagrams() == 2; }));

  // Nothing was answered, and the server still serves: the next datagram is
  // the answer to this connect request.
  Connect(client_, kUid);
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.data_sent, 0u);
  EXPECT_EQ(stats.data, 0u);
  EXPECT_EQ(stats.connects, 2u);
  EXPECT_EQ(stats.received, bad.size() + 2);
}

// Random datagrams of the client's kinds and lengths, some well-formed, some
// not, from a connected client: the server handles them all and still serves.
TEST_F(ReferenceServerTest, SurvivesRandomTrafficOfValidKinds) {
  qvtools::ServerOptions options;
  options.mode = qvtools::ServerMode::kRelay;
  Start(options);
  ClientSocket listener;
  ASSERT_TRUE(listener.bound());
  Connect(client_, 1);
  Connect(listener, 2);
  std::mt19937 random(777);
  constexpr int kCount = 2000;
  for (int i = 0; i < kCount; ++i) {
    const uint8_t kinds[] = {234, 236, 237, 237, 237, 238};
    Bytes datagram(random() % 3 == 0 ? 18 : 10 + random() % 1030);
    for (uint8_t& byte : datagram) byte = static_cast<uint8_t>(random());
    datagram[0] = kinds[random() % 6];
    datagram[1] = random() % 50 == 0 ? 1 : 0;
    if (datagram[0] == 234 && datagram.size() >= 18) {
      qvutil::StoreLE64(&datagram[10], 1);  // stay the same user
    }
    Send(client_, datagram);
    if (i % 100 == 99) {
      ASSERT_TRUE(WaitForStats(client_, [&](const qvtools::ClientStats& stats) {
        return stats.received == static_cast<uint64_t>(i) + 2;
      }));
    }
  }
  Connect(listener, 2);
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.received, kCount + 1u);
  EXPECT_EQ(stats.connects + stats.keep_alives + stats.data + stats.resend_requests + stats.bad,
            stats.received);
  EXPECT_EQ(stats.data, stats.late + stats.duplicates + stats.passed_on +
                            stats.dropped_on_probation + stats.on_probation);
}

// The simulated network's rates, seen through the server's counts, for a
// fixed seed.
TEST_F(ReferenceServerTest, SimulatedLossHitsBothDirectionsAtItsRate) {
  qvtools::ServerOptions options;
  options.link.loss = 0.2;
  options.seed = 3;
  Start(options);
  // The handshake may itself be lost: repeat it as a client does.
  Bytes answer;
  uint32_t attempts = 0;
  bool connected = false;
  while (attempts < 20 && !connected) {
    Send(client_, Control(234, 1, 1));
    ++attempts;
    connected = client_.ReceiveKind(235, &answer, 300);
  }
  ASSERT_TRUE(connected);
  constexpr uint32_t kData = 1000;
  // Everything sent so far has arrived and been handled.
  auto all_handled = [&](uint64_t sent) {
    return [sent](const qvtools::ClientStats& s) {
      return s.received == sent && s.received - s.lost_from == s.connects + s.data;
    };
  };
  for (uint32_t n = 0; n < kData; ++n) {
    Send(client_, Data(n, 1, n, Payload(100, 1)));
    if (n % 50 == 49) {
      ASSERT_TRUE(WaitForStats(client_, all_handled(attempts + n + 1)));
    }
  }
  const qvtools::ClientStats stats = StatsOf(client_);
  const double lost_from = static_cast<double>(stats.lost_from) / stats.received;
  const double lost_to = static_cast<double>(stats.lost_to) / stats.sent;
  EXPECT_NEAR(lost_from, 0.2, 0.04);
  EXPECT_NEAR(lost_to, 0.2, 0.04);
  // What got through was passed on: in order, with the losses as gaps.
  EXPECT_EQ(stats.data, stats.passed_on);
  EXPECT_EQ(stats.late + stats.duplicates + stats.recovered, 0u);
  EXPECT_GT(stats.gaps, 0u);
  EXPECT_GT(stats.resend_requests_sent, 0u);
  EXPECT_EQ(server_->inbound_link().lost, stats.lost_from);
  EXPECT_EQ(server_->outbound_link().lost, stats.lost_to);
}

TEST_F(ReferenceServerTest, SimulatedDelayHoldsEveryDatagramBack) {
  qvtools::ServerOptions options;
  options.link.delay_ms = 150;
  Start(options);
  const auto start = std::chrono::steady_clock::now();
  Connect(client_, 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 150 ms on the way in and 150 ms on the way out.
  EXPECT_GE(elapsed, std::chrono::milliseconds(295));
}

TEST_F(ReferenceServerTest, SimulatedDuplicationDeliversTwiceBothWays) {
  qvtools::ServerOptions options;
  options.link.duplicate = 1.0;
  Start(options);
  // The request arrives twice and is answered twice, each answer twice.
  Connect(client_, 1);
  for (int more = 0; more < 3; ++more) {
    Bytes answer;
    ASSERT_TRUE(client_.Receive(&answer));
    EXPECT_EQ(answer[0], 235);
  }

  Send(client_, Data(0, 1, 5, Payload(10, 1)));
  Bytes echo;
  for (int copy = 0; copy < 2; ++copy) {
    ASSERT_TRUE(client_.Receive(&echo));
    EXPECT_EQ(NumberOf(echo), 0u);
    EXPECT_EQ(WordOf(echo), 5u);
  }
  EXPECT_FALSE(client_.Receive(&echo, kQuietMs));
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_EQ(stats.connects, 2u);  // a repeat keeps the session
  EXPECT_EQ(stats.duplicates, 1u);
  EXPECT_EQ(stats.data_sent, 1u);
}

TEST_F(ReferenceServerTest, SimulatedReorderingSwapsDatagrams) {
  qvtools::ServerOptions options;
  options.link.reorder = 0.3;
  options.seed = 5;
  Start(options);
  Bytes answer;
  Send(client_, Control(234, 1, 1));
  // A held-back response follows the next datagram, or goes after 50 ms.
  ASSERT_TRUE(client_.ReceiveKind(235, &answer));
  constexpr uint32_t kData = 200;
  for (uint32_t n = 0; n < kData; ++n) Send(client_, Data(n, 1, n, Payload(10, 1)));
  // Every frame comes back (resend requests for the ones that seemed missing
  // come too, and are skipped), some of them out of order.
  std::set<uint32_t> words;
  std::vector<uint32_t> order;
  Bytes echo;
  while (words.size() < kData && client_.ReceiveKind(237, &echo)) {
    words.insert(WordOf(echo));
    order.push_back(NumberOf(echo));
  }
  EXPECT_EQ(words.size(), kData);
  EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
  const qvtools::ClientStats stats = StatsOf(client_);
  EXPECT_GT(stats.reordered, 0u);
  EXPECT_EQ(stats.lost_from + stats.lost_to, 0u);
}

}  // namespace
}  // namespace qvtest
