// The receive thread's CPU time per data datagram: the client's receive loop
// against a raw select + memset + recvfrom loop, both fed by the same sender
// (bursts of data datagrams from one socket on 127.0.0.1, as a server sends
// them). Each burst's cost is read from the receiving thread's own CPU clock,
// from before the burst is sent until its last datagram has been handled.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/counting_new.h"
#include "bench/bench_sockets.h"
#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace {

// Datagrams per burst at most; each benchmark runs with 64 and with 256.
constexpr int kMaxBurst = 256;
constexpr uint32_t kPayload = 160;

// What the receiving side has handled, published by the receiving thread.
std::atomic<uint64_t> g_handled{0};
std::atomic<bool> g_haveClock{false};
clockid_t g_receiverClock;

void NoteHandled() {
  g_handled.store(g_handled.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void NoteReceiverThread() {
  if (g_haveClock.load(std::memory_order_acquire)) return;
  pthread_getcpuclockid(pthread_self(), &g_receiverClock);
  g_haveClock.store(true, std::memory_order_release);
}

int32_t QVNT_STDCALL CountData(int32_t, int32_t code, NetTransPacket*, uint32_t) {
  if (code == VOICE_NOTIFY_DATA) {
    NoteReceiverThread();
    NoteHandled();
  }
  return 0;
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool WaitHandled(uint64_t target) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_handled.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// Sends bursts of numbered data datagrams from the server socket.
class Sender {
 public:
  Sender(const qvbench::ServerSocket& server, const qvplatform::Ipv4Endpoint& to, int burst)
      : server_(server), to_(to), burst_(burst) {
    for (int i = 0; i < burst; ++i) datagrams_.push_back(qvbench::DataDatagram(0, kPayload));
  }
  int burst() const { return burst_; }
  // One burst, numbered on from the last one, in one sendmmsg call.
  bool SendBurst() {
    qvplatform::OutgoingDatagram batch[kMaxBurst];
    for (int i = 0; i < burst_; ++i) {
      std::vector<uint8_t>& datagram = datagrams_[static_cast<size_t>(i)];
      const uint32_t sequence = next_++;
      for (int b = 0; b < 4; ++b) datagram[2 + b] = static_cast<uint8_t>(sequence >> (8 * b));
      batch[i].data = datagram.data();
      batch[i].length = static_cast<uint32_t>(datagram.size());
    }
    return qvplatform::SendBatch(server_.handle(), to_, batch, burst_) == burst_;
  }

 private:
  const qvbench::ServerSocket& server_;
  qvplatform::Ipv4Endpoint to_;
  int burst_;
  std::vector<std::vector<uint8_t>> datagrams_;
  uint32_t next_ = 1;
};

// Runs bursts and reports the receiving thread's CPU time per datagram as
// the iteration time, and its allocations per datagram.
void MeasureBursts(benchmark::State& state, Sender& sender) {
  const int burst = sender.burst();
  g_handled.store(0);
  // The first burst lets the receiving thread make itself known.
  if (!sender.SendBurst() || !WaitHandled(burst) || !g_haveClock.load()) {
    state.SkipWithError("the first burst did not arrive");
    return;
  }
  uint64_t target = burst;
  const uint64_t allocations = qvbench::AllocationCount();
  for (auto _ : state) {
    const double before = CpuSeconds(g_receiverClock);
    target += burst;
    if (!sender.SendBurst() || !WaitHandled(target)) {
      state.SkipWithError("datagrams were lost");
      return;
    }
    state.SetIterationTime((CpuSeconds(g_receiverClock) - before) / burst);
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(qvbench::AllocationCount() - allocations) /
                         static_cast<double>(state.iterations() * burst));
}

void BM_ClientReceive(benchmark::State& state) {
  qvbench::ServerSocket server;
  INetTransCOM* client = nullptr;
  qvnet::CreateClient(&client, &CountData);
  client->SetUserInfo(0, 0, 1, 0, 7);
  qvplatform::Ipv4Endpoint client_at;
  bool answered = false;
  std::thread answer([&] { answered = server.AnswerOneConnect(&client_at); });
  const int32_t connected =
      client->Connect(server.endpoint().address_be, server.endpoint().port_be);
  answer.join();
  g_haveClock.store(false);
  if (connected == 0 && answered) {
    Sender sender(server, client_at, static_cast<int>(state.range(0)));
    MeasureBursts(state, sender);
  } else {
    state.SkipWithError("connect failed");
  }
  client->Disconnect();
  client->Release();
}
BENCHMARK(BM_ClientReceive)->UseManualTime()->Iterations(500)->Arg(64)->Arg(256);

// The yardstick: select, zero the buffer, recvfrom, one datagram at a time.
void RawReceiveLoop(int fd, const std::atomic<bool>* stop) {
  NoteReceiverThread();
  uint8_t buffer[1028];
  while (!stop->load(std::memory_order_relaxed)) {
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(fd, &read_set);
    timeval timeout{0, 100000};
    if (select(fd + 1, &read_set, nullptr, nullptr, &timeout) <= 0) continue;
    std::memset(buffer, 0, sizeof buffer);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t length =
        recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length >= 23 && buffer[0] == 237) NoteHandled();
  }
}

void BM_RawSelectRecvfromLoop(benchmark::State& state) {
  qvbench::ServerSocket server;
  qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  qvplatform::SetReceiveBufferSize(socket, 262144);  // as the client's
  qvplatform::Ipv4Endpoint local{qvplatform::LoopbackAddress(), 0};
  qvplatform::Bind(socket, local);
  qvplatform::GetLocalEndpoint(socket, &local);
  g_haveClock.store(false);
  std::atomic<bool> stop{false};
  std::thread receiver(RawReceiveLoop, static_cast<int>(socket), &stop);
  while (!g_haveClock.load()) std::this_thread::yield();
  Sender sender(server, local, static_cast<int>(state.range(0)));
  MeasureBursts(state, sender);
  stop = true;
  receiver.join();
  qvplatform::CloseSocket(socket);
}
BENCHMARK(BM_RawSelectRecvfromLoop)->UseManualTime()->Iterations(500)->Arg(64)->Arg(256);

}  // namespace
