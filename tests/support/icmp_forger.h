// Forged ICMP port-unreachable reports on 127.0.0.1: each tells the system
// that a datagram from `client` to `server` found no one listening, as a
// router or the server's host would, though the server listens all along.
// A socket connected to the server then sees one error per report. Needs a
// raw socket (root or CAP_NET_RAW on Linux); where there is none, available()
// is false and the tests that need it skip.
#ifndef QVNT_TESTS_SUPPORT_ICMP_FORGER_H_
#define QVNT_TESTS_SUPPORT_ICMP_FORGER_H_

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/udp_socket.h"

namespace qvtest {

class IcmpForger {
 public:
  IcmpForger();
  ~IcmpForger();
  IcmpForger(const IcmpForger&) = delete;
  IcmpForger& operator=(const IcmpForger&) = delete;

  bool available() const { return raw_ >= 0; }

  // Sends one report; false when it could not be sent.
  bool SendOne(const qvplatform::Ipv4Endpoint& client, const qvplatform::Ipv4Endpoint& server);

  // Sends `per_second` reports a second on a thread of its own until Stop.
  void Start(const qvplatform::Ipv4Endpoint& client, const qvplatform::Ipv4Endpoint& server,
             uint32_t per_second);
  void Stop();
  uint64_t sent() const { return sent_.load(); }

 private:
  intptr_t raw_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_ICMP_FORGER_H_
