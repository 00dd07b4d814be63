// Send through a connected client against what the same two datagrams cost
// without the library, to a sink on 127.0.0.1 that never reads: its queue
// fills and the kernel drops what arrives, so the sending thread's cost is
// all that is measured. Each data datagram goes out twice (the previous one
// again just before it), so the yardsticks send two datagrams per Send:
//   raw_sendto  two sendto calls on an unconnected socket (what a plain
//               client would do);
//   floor       both in one send with UDP segmentation offload on a raw
//               connected socket (the least the kernel can be asked to do;
//               two send calls where there is no offload).
// BM_SendAgainstRawSendTo runs the three in random order, batch by batch,
// under the same load, and reports nanoseconds per Send for each and the
// ratios to raw_sendto (target: client_ratio <= 0.80 on a quiet machine).
// The load average is printed with the table; take figures only below 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "bench/counting_new.h"
#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t QVNT_STDCALL Ignore(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

// The machine's load average over the last minute, as /proc gives it.
std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one_minute;
  if (!(file >> one_minute)) return "unknown";
  return one_minute;
}

// Printed in the context block above the table.
[[maybe_unused]] const bool g_loadAverageShown = [] {
  benchmark::AddCustomContext("load average (1 min)", LoadAverage());
  return true;
}();

// A client connected to `sink`, or null.
INetTransCOM* ConnectedClient(qvbench::ServerSocket& sink) {
  INetTransCOM* client = nullptr;
  if (qvnet::CreateClient(&client, &Ignore) != 0) return nullptr;
  client->SetUserInfo(0, 0, 1, 0, 7);
  qvplatform::Ipv4Endpoint from;
  std::thread answer([&] { sink.AnswerOneConnect(&from); });
  const int32_t connected = client->Connect(sink.endpoint().address_be, sink.endpoint().port_be);
  answer.join();
  if (connected != 0) {
    client->Release();
    return nullptr;
  }
  return client;
}

void BM_ClientSend(benchmark::State& state) {
  qvbench::ServerSocket sink;
  INetTransCOM* client = ConnectedClient(sink);
  if (client == nullptr) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x55);
  NetTransPacket packet = {};
  packet.uid = 1;
  packet.data = frame.data();
  packet.dataLen = static_cast<uint32_t>(frame.size());
  const uint64_t allocations = qvbench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(client->Send(&packet));
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(qvbench::AllocationCount() - allocations) /
                         static_cast<double>(state.iterations()));
  client->Disconnect();
  client->Release();
}
BENCHMARK(BM_ClientSend)->Arg(160)->Arg(1005);

void BM_RawSendToTwice(benchmark::State& state) {
  qvbench::ServerSocket sink;
  qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  std::vector<uint8_t> datagram(23 + static_cast<size_t>(state.range(0)), 0x55);
  const uint64_t allocations = qvbench::AllocationCount();
  for (auto _ : state) {
    // The client sends the previous datagram again before each new one.
    benchmark::DoNotOptimize(qvplatform::SendTo(socket, sink.endpoint(), datagram.data(),
                                                static_cast<uint32_t>(datagram.size())));
    benchmark::DoNotOptimize(qvplatform::SendTo(socket, sink.endpoint(), datagram.data(),
                                                static_cast<uint32_t>(datagram.size())));
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(qvbench::AllocationCount() - allocations) /
                         static_cast<double>(state.iterations()));
  qvplatform::CloseSocket(socket);
}
BENCHMARK(BM_RawSendToTwice)->Arg(160)->Arg(1005);

// The three ways of sending one frame's two datagrams, each timed over
// batches in random order.
class SendComparison {
 public:
  static constexpr int kBatch = 2000;

  explicit SendComparison(uint32_t payload)
      : frame_(payload, 0x55), datagram_(23 + static_cast<size_t>(payload), 0x55) {
    client_ = ConnectedClient(client_sink_);
    raw_ = qvplatform::OpenUdpSocket();
    floor_ = qvplatform::OpenUdpSocket();
    qvplatform::ConnectTo(floor_, floor_sink_.endpoint());
    segment_ = qvplatform::SegmentationOffered(floor_);
    packet_.uid = 1;
    packet_.data = frame_.data();
    packet_.dataLen = payload;
  }
  ~SendComparison() {
    if (client_ != nullptr) client_->Release();
    qvplatform::CloseSocket(raw_);
    qvplatform::CloseSocket(floor_);
  }

  bool ready() const { return client_ != nullptr && raw_ != qvplatform::kInvalidSocket; }
  bool segmented() const { return segment_; }

  // Runs one batch of `way` (0 client, 1 raw sendto, 2 floor); nanoseconds.
  double Batch(int way) {
    const auto start = Clock::now();
    const uint32_t length = static_cast<uint32_t>(datagram_.size());
    for (int i = 0; i < kBatch; ++i) {
      if (way == 0) {
        benchmark::DoNotOptimize(client_->Send(&packet_));
      } else if (way == 1) {
        benchmark::DoNotOptimize(
            qvplatform::SendTo(raw_, raw_sink_.endpoint(), datagram_.data(), length));
        benchmark::DoNotOptimize(
            qvplatform::SendTo(raw_, raw_sink_.endpoint(), datagram_.data(), length));
      } else {
        qvplatform::OutgoingDatagram pair[2];
        pair[0].data = pair[1].data = datagram_.data();
        pair[0].length = pair[1].length = length;
        benchmark::DoNotOptimize(qvplatform::SendConnectedBatch(floor_, pair, 2, &segment_));
      }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }

 private:
  qvbench::ServerSocket client_sink_;
  qvbench::ServerSocket raw_sink_;
  qvbench::ServerSocket floor_sink_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> datagram_;
  INetTransCOM* client_ = nullptr;
  qvplatform::SocketHandle raw_ = qvplatform::kInvalidSocket;
  qvplatform::SocketHandle floor_ = qvplatform::kInvalidSocket;
  bool segment_ = false;
  NetTransPacket packet_ = {};
};

void BM_SendAgainstRawSendTo(benchmark::State& state) {
  SendComparison comparison(static_cast<uint32_t>(state.range(0)));
  if (!comparison.ready()) {
    state.SkipWithError("no client or socket");
    return;
  }
  std::mt19937 random(12345);
  double total_ns[3] = {0, 0, 0};
  uint64_t batches[3] = {0, 0, 0};
  for (auto _ : state) {
    int order[3] = {0, 1, 2};
    std::shuffle(order, order + 3, random);
    double iteration_ns = 0;
    for (const int way : order) {
      const double ns = comparison.Batch(way);
      total_ns[way] += ns;
      ++batches[way];
      iteration_ns += ns;
    }
    state.SetIterationTime(iteration_ns / 1e9);
  }
  double per_send[3];
  for (int way = 0; way < 3; ++way) {
    per_send[way] = batches[way] == 0 ? 0 : total_ns[way] / (batches[way] * SendComparison::kBatch);
  }
  state.counters["client_ns"] = per_send[0];
  state.counters["raw_sendto_ns"] = per_send[1];
  state.counters["floor_ns"] = per_send[2];
  state.counters["client_ratio"] = per_send[1] > 0 ? per_send[0] / per_send[1] : 0;
  state.counters["floor_ratio"] = per_send[1] > 0 ? per_send[2] / per_send[1] : 0;
  state.counters["gso"] = comparison.segmented() ? 1 : 0;
  // Also at the end of the run, in the table itself.
  state.counters["load_avg"] = std::atof(LoadAverage().c_str());
}
BENCHMARK(BM_SendAgainstRawSendTo)->Arg(160)->Arg(1005)->UseManualTime()->Iterations(200);

}  // namespace
