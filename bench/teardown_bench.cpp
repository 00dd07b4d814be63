// How fast a client stops: Disconnect of one connected client, and 500
// connected clients released one after another. The yardstick is the least
// any such stop costs: a raw pair of threads per client, one waiting on a
// UDP socket and one on a condition variable, woken and joined the same way
// (a datagram to the socket's own port, a notify), and the socket closed.
// Run with --benchmark_enable_random_interleaving=true to interleave them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_sink.h"
#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t QVNT_STDCALL Ignore(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

INetTransCOM* ConnectedClient(const qvbench::Sink& sink) {
  INetTransCOM* client = nullptr;
  if (qvnet::CreateClient(&client, &Ignore) != 0) return nullptr;
  client->SetUserInfo(0, 0, 1, 0, 7);
  if (client->Connect(sink.endpoint().address_be, sink.endpoint().port_be) != 0) {
    client->Release();
    return nullptr;
  }
  return client;
}

// The raw equivalent of a connected client's two threads.
class RawPair {
 public:
  RawPair() : socket_(qvplatform::OpenUdpSocket()) {
    qvplatform::Bind(socket_, {qvplatform::LoopbackAddress(), 0});
    qvplatform::GetLocalEndpoint(socket_, &self_);
    receiver_ = std::thread([this] {
      uint8_t buffer[1028];
      while (!stop_) {
        bool readable = false;
        if (qvplatform::WaitReadable(socket_, 100, &readable) > 0 && readable && !stop_) {
          qvplatform::ReceiveFrom(socket_, buffer, sizeof buffer);
        }
      }
    });
    timer_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) wake_.wait_for(lock, std::chrono::seconds(1));
    });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    timer_.join();
    const uint8_t byte = 0;
    qvplatform::SendTo(socket_, self_, &byte, 1);
    receiver_.join();
    qvplatform::CloseSocket(socket_);
  }

 private:
  qvplatform::SocketHandle socket_;
  qvplatform::Ipv4Endpoint self_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
  std::thread timer_;
};

void BM_ClientDisconnect(benchmark::State& state) {
  qvbench::Sink sink;
  for (auto _ : state) {
    INetTransCOM* client = ConnectedClient(sink);
    if (client == nullptr) {
      state.SkipWithError("connect failed");
      return;
    }
    // Idle for a moment, so that both threads sleep in their waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    client->Disconnect();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    client->Release();
  }
}
BENCHMARK(BM_ClientDisconnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_RawPairStop(benchmark::State& state) {
  for (auto _ : state) {
    RawPair pair;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    pair.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_RawPairStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

constexpr int kClients = 500;

void BM_Release500ConnectedClients(benchmark::State& state) {
  qvbench::Sink sink;
  for (auto _ : state) {
    std::vector<INetTransCOM*> clients;
    for (int i = 0; i < kClients; ++i) {
      INetTransCOM* client = ConnectedClient(sink);
      if (client == nullptr) {
        for (INetTransCOM* c : clients) c->Release();
        state.SkipWithError("connect failed");
        return;
      }
      clients.push_back(client);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    for (INetTransCOM* client : clients) client->Release();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_Release500ConnectedClients)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Stop500RawPairs(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<RawPair>> pairs;
    for (int i = 0; i < kClients; ++i) pairs.push_back(std::make_unique<RawPair>());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    for (auto& pair : pairs) pair->Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_Stop500RawPairs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
