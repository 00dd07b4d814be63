/*
 * ServerSocket binds a UDP socket to a free port on the loopback address and closes it when
 * destroyed. AnswerOneConnect polls it until the first valid connect request arrives, replies to
 * it and reports who sent it. DataDatagram builds the numbered datagrams a test then sends.
 */
#include "bench/bench_sockets.h"

#include "platform/clock.h"

namespace qvbench {

ServerSocket::ServerSocket() {
  qvplatform::InitSocketLibrary();
  socket_ = qvplatform::OpenUdpSocket();
  qvplatform::Ipv4Endpoint local{qvplatform::LoopbackAddress(), 0};
  qvplatform::Bind(socket_, local);
  // Binding port 0 lets the system choose the port, so the real endpoint has to be read back
  // before clients can use it.
  qvplatform::GetLocalEndpoint(socket_, &local_);
}

ServerSocket::~ServerSocket() { qvplatform::CloseSocket(socket_); }

bool ServerSocket::AnswerOneConnect(qvplatform::Ipv4Endpoint* client) {
  uint8_t buffer[2048];
  const uint32_t start = qvplatform::TickCount();
  // Unsigned subtraction keeps the elapsed-time test right even if TickCount wraps around during
  // the wait.
  while (qvplatform::TickCount() - start < 5000) {
    bool readable = false;
    if (qvplatform::WaitReadable(socket_, 50, &readable) <= 0 || !readable) continue;
    const qvplatform::ReceiveResult got = qvplatform::ReceiveFrom(socket_, buffer, sizeof buffer);
    if (got.status != qvplatform::ReceiveStatus::kOk || got.length < 18 || buffer[0] != 234) {
      continue;
    }
    // The reply is kind 235 with zeros in bytes 1–9 and the request's bytes 10–17 copied back,
    // which is why requests shorter than 18 bytes are skipped.
    uint8_t answer[18] = {235};
    for (int i = 10; i < 18; ++i) answer[i] = buffer[i];
    qvplatform::SendTo(socket_, got.from, answer, sizeof answer);
    *client = got.from;
    return true;
  }
  return false;
}

std::vector<uint8_t> DataDatagram(uint32_t sequence, uint32_t payload) {
  // For example, sequence 0x01020304 with payload 160 gives 183 bytes: 237, 0, then 04 03 02 01
  // (least significant byte first), then 0x5A filler.
  std::vector<uint8_t> datagram(23 + payload, 0x5A);
  datagram[0] = 237;
  datagram[1] = 0;
  for (int i = 0; i < 4; ++i) datagram[2 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  return datagram;
}

}  // namespace qvbench
