// Send through a connected client against a raw sendto of the same two
// datagrams (each data datagram goes out twice), to a sink on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace {

using qvplatform::Ipv4Endpoint;

// Answers connect requests and swallows everything else. The tests' scripted
// server keeps every datagram it receives, which over millions of sends would
// grow without bound and put an allocation on the receiving side of each one.
class Sink {
 public:
  Sink() {
    qvplatform::InitSocketLibrary();
    socket_ = qvplatform::OpenUdpSocket();
    Ipv4Endpoint local{qvplatform::LoopbackAddress(), 0};
    qvplatform::Bind(socket_, local);
    qvplatform::SetReceiveBufferSize(socket_, 4 << 20);
    qvplatform::GetLocalEndpoint(socket_, &local_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Sink() {
    stop_ = true;
    thread_.join();
    qvplatform::CloseSocket(socket_);
  }
  Ipv4Endpoint endpoint() const { return local_; }

 private:
  void Loop() {
    std::vector<uint8_t> buffer(2048);
    while (!stop_) {
      bool readable = false;
      if (qvplatform::WaitReadable(socket_, 50, &readable) <= 0 || !readable) continue;
      const qvplatform::ReceiveResult got =
          qvplatform::ReceiveFrom(socket_, buffer.data(), static_cast<uint32_t>(buffer.size()));
      if (got.status != qvplatform::ReceiveStatus::kOk || got.length < 18 || buffer[0] != 234) {
        continue;
      }
      uint8_t answer[18] = {235};
      for (int i = 10; i < 18; ++i) answer[i] = buffer[i];
      qvplatform::SendTo(socket_, got.from, answer, sizeof answer);
    }
  }

  qvplatform::SocketHandle socket_;
  Ipv4Endpoint local_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
