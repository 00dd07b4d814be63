// Send through a connected client against two raw sendto calls of the same
// datagram (each data datagram goes out twice), to a sink on 127.0.0.1 that
// never reads: its queue fills and the kernel drops what arrives, so the
// sending thread's cost is all that is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bench/counting_new.h"
#include "bench/bench_sockets.h"
#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace {

int32_t QVNT_STDCALL Ignore(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

void BM_ClientSend(benchmark::State& state) {
  qvbench::ServerSocket sink;
  INetTransCOM* client = nullptr;
  qvnet::CreateClient(&client, &Ignore);
  client->SetUserInfo(0, 0, 1, 0, 7);
  qvplatform::Ipv4Endpoint from;
  std::thread answer([&] { sink.AnswerOneConnect(&from); });
  const int32_t connected = client->Connect(sink.endpoint().address_be, sink.endpoint().port_be);
  answer.join();
  if (connected != 0) {
    state.SkipWithError("connect failed");
    client->Release();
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

}  // namespace
