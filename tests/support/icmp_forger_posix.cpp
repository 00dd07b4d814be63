/*
 * Forges ICMP port-unreachable messages through a raw socket opened by the constructor: SendOne
 * builds and sends one, Start runs SendOne at a fixed rate on its own thread until Stop, and sent_
 * counts each message the socket accepted whole.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/support/icmp_forger.h"

namespace qvtest {
namespace {

// Internet checksum: big-endian 16-bit words summed, an odd last byte taken as a high byte,
// carries folded back in, then inverted.
uint16_t Checksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2)
    sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (length % 2 != 0) sum += static_cast<uint32_t>(bytes[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

IcmpForger::IcmpForger() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  // A failed socket call leaves -1, which available() reports as false.
  raw_ = fd;
}

IcmpForger::~IcmpForger() {
  Stop();
  if (raw_ >= 0) close(static_cast<int>(raw_));
}

bool IcmpForger::SendOne(const qvplatform::Ipv4Endpoint& client,
                         const qvplatform::Ipv4Endpoint& server) {
  if (raw_ < 0) return false;
  // ICMP destination unreachable, port unreachable, quoting the IPv4 header
  // and the first 8 bytes (the UDP header) of the datagram it reports.
  uint8_t message[8 + 20 + 8] = {};
  message[0] = 3;  // destination unreachable
  message[1] = 3;  // port unreachable
  uint8_t* ip = message + 8;
  ip[0] = 0x45;  // version 4, 20-byte header
  ip[3] = 20 + 8 + 18;
  ip[8] = 64;  // time to live
  ip[9] = IPPROTO_UDP;
  std::memcpy(ip + 12, &client.address_be, 4);
  std::memcpy(ip + 16, &server.address_be, 4);
  // Computed while the checksum bytes are still zero from the initialiser, as the checksum
  // requires.
  const uint16_t ip_sum = Checksum(ip, 20);
  ip[10] = static_cast<uint8_t>(ip_sum >> 8);
  ip[11] = static_cast<uint8_t>(ip_sum);
  uint8_t* udp = ip + 20;
  std::memcpy(udp + 0, &client.port_be, 2);
  std::memcpy(udp + 2, &server.port_be, 2);
  udp[5] = 8 + 18;
  // Covers the whole message, with its own checksum bytes still zero.
  const uint16_t sum = Checksum(message, sizeof(message));
  message[2] = static_cast<uint8_t>(sum >> 8);
  message[3] = static_cast<uint8_t>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = client.address_be;  // 127.0.0.1: the report goes to the client's host
  const ssize_t sent = sendto(static_cast<int>(raw_), message, sizeof(message), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  if (sent != static_cast<ssize_t>(sizeof(message))) return false;
  ++sent_;
  return true;
}

void IcmpForger::Start(const qvplatform::Ipv4Endpoint& client,
                       const qvplatform::Ipv4Endpoint& server, uint32_t per_second) {
  // Joins any earlier thread first: assigning to a joinable std::thread would terminate the
  // program.
  Stop();
  stop_ = false;
  thread_ = std::thread([this, client, server, per_second] {
    // For 250 a second the period is 1000000 / 250 = 4000 microseconds.
    const auto period = std::chrono::microseconds(1000000 / per_second);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      SendOne(client, server);
      // Steps from the previous target rather than from now, so time spent sending does not slow
      // the rate.
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

void IcmpForger::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace qvtest
