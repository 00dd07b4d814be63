// Sockets on 127.0.0.1 for the transport benchmarks: a server socket that
// answers one client's connect request, and the data datagrams it sends.
#ifndef QVNT_BENCH_BENCH_SOCKETS_H_
#define QVNT_BENCH_BENCH_SOCKETS_H_

#include <cstdint>
#include <vector>

#include "platform/udp_socket.h"

namespace qvbench {

// A socket bound to a free port on 127.0.0.1 that reads nothing unless told
// to: its receive queue fills and the kernel then drops what arrives.
class ServerSocket {
 public:
  ServerSocket();
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  qvplatform::SocketHandle handle() const { return socket_; }
  qvplatform::Ipv4Endpoint endpoint() const { return local_; }

  // Waits (up to 5 s) for one connect request, answers it and returns where
  // it came from; reads nothing afterwards. False when none came.
  bool AnswerOneConnect(qvplatform::Ipv4Endpoint* client);

 private:
  qvplatform::SocketHandle socket_;
  qvplatform::Ipv4Endpoint local_;
};

// A data datagram (kind 237) numbered `sequence` with `payload` bytes.
std::vector<uint8_t> DataDatagram(uint32_t sequence, uint32_t payload);

}  // namespace qvbench

#endif  // QVNT_BENCH_BENCH_SOCKETS_H_
