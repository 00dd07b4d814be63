// Send through a connected client against a raw sendto of the same two
// datagrams (each data datagram goes out twice), to a sink on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/bench_sink.h"
#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace {

using qvbench::Sink;

int32_t QVNT_STDCALL Ignore(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

void BM_ClientSend(benchmark::State& state) {
  Sink sink;
  INetTransCOM* client = nullptr;
  qvnet::CreateClient(&client, &Ignore);
  client->SetUserInfo(0, 0, 1, 0, 7);
  if (client->Connect(sink.endpoint().address_be, sink.endpoint().port_be) != 0) {
    state.SkipWithError("connect failed");
    client->Release();
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x55);
  NetTransPacket packet = {};
  packet.uid = 1;
  packet.data = frame.data();
  packet.dataLen = static_cast<uint32_t>(frame.size());
  for (auto _ : state) benchmark::DoNotOptimize(client->Send(&packet));
  client->Disconnect();
  client->Release();
}
BENCHMARK(BM_ClientSend)->Arg(160)->Arg(1005);

void BM_RawSendToTwice(benchmark::State& state) {
  Sink sink;
  qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  std::vector<uint8_t> datagram(23 + static_cast<size_t>(state.range(0)), 0x55);
  for (auto _ : state) {
    // The client sends the previous datagram again before each new one.
    benchmark::DoNotOptimize(qvplatform::SendTo(socket, sink.endpoint(), datagram.data(),
                                                static_cast<uint32_t>(datagram.size())));
    benchmark::DoNotOptimize(qvplatform::SendTo(socket, sink.endpoint(), datagram.data(),
                                                static_cast<uint32_t>(datagram.size())));
  }
  qvplatform::CloseSocket(socket);
}
BENCHMARK(BM_RawSendToTwice)->Arg(160)->Arg(1005);

}  // namespace
