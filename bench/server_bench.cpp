// The reference server under a fleet of clients on 127.0.0.1: echo at 10, 100
// and 1000 clients, relay at 10, 40 and 100, each client sending one voice
// frame every 20 ms (and, as the client library does, the previous frame's
// second copy just before it). The clients are plain UDP sockets speaking the
// protocol, driven from one thread. (The clients drain their sockets without
// waiting for them to be readable first: on Linux a batched receive never
// waits. The benchmarks build natively only.)
//
// Yardstick: a raw loop on the same batched sockets that answers connect
// requests and passes data on (back to the sender, or to every other sender)
// without any of the protocol's work. Each benchmark runs both, in random
// order, under the same load and reports:
//   datagrams_per_s   datagrams through the server (in and out) per second
//   server_ns_per_dg  the serving thread's processor time per datagram
//   raw_ns_per_dg     the same for the raw loop
//   cpu_ratio         server_ns_per_dg / raw_ns_per_dg
//   lost              frames the clients should have got and did not (server)
//   in_missing        datagrams sent to the server that it never read
//   busy              the serving thread's share of one core (server)
//   late_ticks        frame ticks the load generator itself started late
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/udp_socket.h"
#include "protocol/datagram.h"
#include "protocol/wire_format.h"
#include "tools/common/thread_cpu_clock.h"
#include "tools/qvnt_server/datagram_batch.h"
#include "tools/qvnt_server/reference_server.h"
#include "util/byte_order.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvplatform::Ipv4Endpoint;

constexpr int kFrameMs = 20;
constexpr int kRunMs = 3000;
constexpr uint32_t kPayloadBytes = 160;  // 20 ms of 8 kHz 8-bit sound
constexpr int kDrainMs = 500;            // after the last frame

uint64_t Key(const Ipv4Endpoint& endpoint) {
  return (static_cast<uint64_t>(endpoint.address_be) << 16) | endpoint.port_be;
}

// One server under test, serving on a thread of its own; `cpu_ns` reads that
// thread's processor time.
class ServerUnderTest {
 public:
  virtual ~ServerUnderTest() = default;
  virtual Ipv4Endpoint endpoint() const = 0;
  uint64_t cpu_ns() const { return cpu_.Nanoseconds(); }
  uint64_t datagrams() const { return datagrams_.load(); }

 protected:
  // Call first thing on the serving thread.
  void TakeClock() {
    cpu_ = qvtools::ThreadCpuClock::OfThisThread();
    clock_ready_.store(true);
  }
  void WaitForClock() const {
    while (!clock_ready_.load()) std::this_thread::yield();
  }
  qvtools::ThreadCpuClock cpu_;
  std::atomic<bool> clock_ready_{false};
  std::atomic<uint64_t> datagrams_{0};
};

class ReferenceServerUnderTest : public ServerUnderTest {
 public:
  explicit ReferenceServerUnderTest(qvtools::ServerMode mode) {
    qvtools::ServerOptions options;
    options.port = 0;
    options.mode = mode;
    options.quiet = true;
    server_ = std::make_unique<qvtools::ReferenceServer>(options);
    std::string error;
    server_->Open(&error);
    thread_ = std::thread([this] {
      TakeClock();
      server_->Run(stop_);
    });
    WaitForClock();
  }
  ~ReferenceServerUnderTest() override {
    stop_.store(true);
    thread_.join();
  }
  Ipv4Endpoint endpoint() const override { return server_->endpoint(); }
  // Datagrams received and sent, from the server's own counts.
  uint64_t Count() const { return Received() + Sent(); }
  uint64_t Received() const {
    uint64_t total = 0;
    for (const qvtools::ClientStats& stats : server_->Stats()) total += stats.received;
    return total;
  }
  uint64_t Sent() const {
    uint64_t total = 0;
    for (const qvtools::ClientStats& stats : server_->Stats()) total += stats.sent;
    return total;
  }

 private:
  std::unique_ptr<qvtools::ReferenceServer> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The yardstick: batched receive, and each datagram sent on as it came.
class RawLoop : public ServerUnderTest {
 public:
  explicit RawLoop(bool relay) : relay_(relay) {
    socket_ = qvplatform::OpenUdpSocket();
    Ipv4Endpoint local{qvplatform::LoopbackAddress(), 0};
    qvplatform::Bind(socket_, local);
    qvplatform::SetReceiveBufferSize(socket_, 1 << 20);
    qvplatform::SetSendBufferSize(socket_, 1 << 20);
    qvplatform::GetLocalEndpoint(socket_, &local_);
    thread_ = std::thread([this] {
      TakeClock();
      Loop();
    });
    WaitForClock();
  }
  ~RawLoop() override {
    stop_.store(true);
    thread_.join();
    qvplatform::CloseSocket(socket_);
  }
  Ipv4Endpoint endpoint() const override { return local_; }

 private:
  void Loop() {
    qvtools::ReceiveBatch in;
    qvtools::SendBatch out;
    while (!stop_.load()) {
      bool readable = false;
      if (qvplatform::WaitReadable(socket_, 50, &readable) <= 0 || !readable) continue;
      const int count = in.Receive(socket_);
      uint64_t moved = 0;
      for (int i = 0; i < count; ++i) {
        const uint8_t* data = in.data(static_cast<size_t>(i));
        const uint32_t length = in.length(static_cast<size_t>(i));
        const Ipv4Endpoint& from = in.from(static_cast<size_t>(i));
        ++moved;
        if (length == 0) continue;
        if (data[0] == qvnet::VOICE_MAGIC_CONNECT) {
          uint8_t answer[qvnet::kControlLength];
          std::memcpy(answer, data, qvnet::kControlLength);
          answer[0] = qvnet::VOICE_MAGIC_RESPONSE;
          out.Add(socket_, from, answer, qvnet::kControlLength);
          if (seen_.emplace(Key(from), peers_.size()).second) peers_.push_back(from);
          ++moved;
        } else if (!relay_) {
          out.Add(socket_, from, data, length);
          ++moved;
        } else {
          for (const Ipv4Endpoint& peer : peers_) {
            if (Key(peer) == Key(from)) continue;
            out.Add(socket_, peer, data, length);
            ++moved;
          }
        }
      }
      out.Flush(socket_);
      datagrams_.fetch_add(moved);
    }
  }

  const bool relay_;
  qvplatform::SocketHandle socket_;
  Ipv4Endpoint local_;
  std::unordered_map<uint64_t, size_t> seen_;
  std::vector<Ipv4Endpoint> peers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct FleetResult {
  uint64_t expected = 0;  // data datagrams the clients should receive
  uint64_t received = 0;
  int late_ticks = 0;
  double seconds = 0.0;  // from the first frame to the end of the drain
};

// The clients: one socket each, all driven from the calling thread.
class Fleet {
 public:
  explicit Fleet(int clients) {
    for (int i = 0; i < clients; ++i) {
      Client client;
      client.socket = qvplatform::OpenUdpSocket();
      Ipv4Endpoint local{qvplatform::LoopbackAddress(), 0};
      qvplatform::Bind(client.socket, local);
      qvplatform::SetReceiveBufferSize(client.socket, 1 << 20);
      client.uid = 100000 + i;
      clients_.push_back(client);
    }
  }
  ~Fleet() {
    for (const Client& client : clients_) qvplatform::CloseSocket(client.socket);
  }

  // Connects every client; false when some got no answer in 10 s.
  bool Connect(const Ipv4Endpoint& server) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    size_t connected = 0;
    for (Client& client : clients_) client.connected = false;
    while (connected < clients_.size() && Clock::now() < deadline) {
      for (Client& client : clients_) {
        if (client.connected) continue;
        uint8_t request[qvnet::kControlLength] = {};
        qvutil::StoreLE64(request + qvnet::kUidOffset, static_cast<uint64_t>(client.uid));
        qvnet::WriteSignedHeader(request, qvnet::VOICE_MAGIC_CONNECT, 1, 0);
        qvplatform::SendTo(client.socket, server, request, qvnet::kControlLength);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (Client& client : clients_) {
        Drain(client, [&](const uint8_t* data, uint32_t length) {
          if (length == qvnet::kControlLength && data[0] == qvnet::VOICE_MAGIC_RESPONSE &&
              !client.connected) {
            client.connected = true;
            ++connected;
          }
        });
      }
    }
    return connected == clients_.size();
  }

  // Every client sends a frame every 20 ms for kRunMs; `per_frame` is how
  // many clients get each frame (1 for echo, clients - 1 for relay).
  FleetResult Run(const Ipv4Endpoint& server, uint64_t per_frame) {
    FleetResult result;
    const int frames = kRunMs / kFrameMs;
    result.expected = static_cast<uint64_t>(frames) * clients_.size() * per_frame;
    uint8_t datagram[qvnet::kDataHeaderLength + kPayloadBytes] = {};
    const auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
      const auto tick = start + std::chrono::milliseconds(kFrameMs) * frame;
      if (Clock::now() > tick + std::chrono::milliseconds(kFrameMs)) ++result.late_ticks;
      while (Clock::now() < tick) DrainAll(&result);
      for (Client& client : clients_) {
        if (frame > 0) {  // the second copy of the previous frame, as sent
          qvplatform::SendTo(client.socket, server, client.last, sizeof(datagram));
        }
        qvutil::StoreLE64(datagram + qvnet::kUidOffset, static_cast<uint64_t>(client.uid));
        qvutil::StoreLE32(datagram + qvnet::kHdrWordOffset, static_cast<uint32_t>(frame));
        std::memset(datagram + qvnet::kPayloadOffset, frame & 0xFF, kPayloadBytes);
        qvnet::WriteSignedHeader(datagram, qvnet::VOICE_MAGIC_DATA, static_cast<uint32_t>(frame),
                                 0);
        qvplatform::SendTo(client.socket, server, datagram, sizeof(datagram));
        std::memcpy(client.last, datagram, sizeof(datagram));
      }
      DrainAll(&result);
    }
    const auto drain_end = Clock::now() + std::chrono::milliseconds(kDrainMs);
    while (Clock::now() < drain_end && result.received < result.expected) {
      DrainAll(&result);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  }

 private:
  struct Client {
    qvplatform::SocketHandle socket;
    int64_t uid;
    bool connected = false;
    uint8_t last[qvnet::kDataHeaderLength + kPayloadBytes];
  };

  void Drain(const Client& client, const std::function<void(const uint8_t*, uint32_t)>& take) {
    for (;;) {
      const int count = in_.Receive(client.socket);
      for (int i = 0; i < count; ++i) {
        take(in_.data(static_cast<size_t>(i)), in_.length(static_cast<size_t>(i)));
      }
      if (count < static_cast<int>(qvtools::kBatchCapacity)) return;
    }
  }

  void DrainAll(FleetResult* result) {
    for (const Client& client : clients_) {
      for (;;) {
        const int count = in_.Receive(client.socket);
        for (int i = 0; i < count; ++i) {
          if (in_.data(static_cast<size_t>(i))[0] == qvnet::VOICE_MAGIC_DATA) ++result->received;
        }
        if (count < static_cast<int>(qvtools::kBatchCapacity)) break;
      }
    }
  }

  std::vector<Client> clients_;
  qvtools::ReceiveBatch in_;
};

struct Measure {
  FleetResult fleet;
  uint64_t cpu_ns = 0;
  uint64_t datagrams = 0;
  uint64_t received = 0;  // by the server (reference server only)
};

// Runs one fleet against `server`: connect (not measured), then the frames.
template <typename Server, typename Count>
Measure MeasureOne(Server& server, int clients, uint64_t per_frame, Count count) {
  Measure measure;
  Fleet fleet(clients);
  if (!fleet.Connect(server.endpoint())) return measure;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t cpu_before = server.cpu_ns();
  const uint64_t datagrams_before = count();
  measure.fleet = fleet.Run(server.endpoint(), per_frame);
  measure.cpu_ns = server.cpu_ns() - cpu_before;
  measure.datagrams = count() - datagrams_before;
  return measure;
}

void RunFleet(benchmark::State& state, qvtools::ServerMode mode) {
  qvplatform::InitSocketLibrary();
  const int clients = static_cast<int>(state.range(0));
  const bool relay = mode == qvtools::ServerMode::kRelay;
  const uint64_t per_frame = relay ? static_cast<uint64_t>(clients - 1) : 1;
  std::mt19937 random(static_cast<uint32_t>(clients));
  Measure server_measure;
  Measure raw_measure;
  for (auto _ : state) {
    // The yardstick and the server in random order, each on its own socket.
    const bool raw_first = (random() & 1) != 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == raw_first) {
        RawLoop raw(relay);
        raw_measure = MeasureOne(raw, clients, per_frame, [&] { return raw.datagrams(); });
      } else {
        ReferenceServerUnderTest server(mode);
        const uint64_t received_before = server.Received();
        server_measure = MeasureOne(server, clients, per_frame, [&] { return server.Count(); });
        server_measure.received = server.Received() - received_before;
      }
    }
  }
  const double seconds = server_measure.fleet.seconds > 0 ? server_measure.fleet.seconds : 1.0;
  const double server_ns = server_measure.datagrams == 0
                               ? 0.0
                               : static_cast<double>(server_measure.cpu_ns) /
                                     static_cast<double>(server_measure.datagrams);
  const double raw_ns = raw_measure.datagrams == 0 ? 0.0
                                                   : static_cast<double>(raw_measure.cpu_ns) /
                                                         static_cast<double>(raw_measure.datagrams);
  state.counters["datagrams_per_s"] = static_cast<double>(server_measure.datagrams) / seconds;
  state.counters["server_ns_per_dg"] = server_ns;
  state.counters["raw_ns_per_dg"] = raw_ns;
  state.counters["cpu_ratio"] = raw_ns > 0 ? server_ns / raw_ns : 0.0;
  state.counters["busy"] = static_cast<double>(server_measure.cpu_ns) / 1e9 / seconds;
  state.counters["lost"] =
      static_cast<double>(server_measure.fleet.expected -
                          std::min(server_measure.fleet.expected, server_measure.fleet.received));
  state.counters["raw_lost"] =
      static_cast<double>(raw_measure.fleet.expected -
                          std::min(raw_measure.fleet.expected, raw_measure.fleet.received));
  state.counters["late_ticks"] = server_measure.fleet.late_ticks;
  // Datagrams the clients sent that never reached the server's counts: its
  // socket's receive buffer ran over while it was busy (or not scheduled).
  const uint64_t sent_in = static_cast<uint64_t>(clients) * (2 * (kRunMs / kFrameMs) - 1);
  state.counters["in_missing"] =
      static_cast<double>(sent_in - std::min(sent_in, server_measure.received));
  qvplatform::ShutdownSocketLibrary();
}

void BM_ServerEcho(benchmark::State& state) { RunFleet(state, qvtools::ServerMode::kEcho); }
void BM_ServerRelay(benchmark::State& state) { RunFleet(state, qvtools::ServerMode::kRelay); }

BENCHMARK(BM_ServerEcho)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ServerRelay)
    ->Arg(10)
    ->Arg(40)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
