// A server for benchmarks on 127.0.0.1: answers connect requests and
// swallows everything else.
#ifndef QVNT_BENCH_BENCH_SINK_H_
#define QVNT_BENCH_BENCH_SINK_H_

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"

namespace qvbench {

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

}  // namespace qvbench

#endif  // QVNT_BENCH_BENCH_SINK_H_
