// A scripted datagram server on 127.0.0.1 for integration tests.
//
// A background thread receives every datagram sent to the server's port,
// records it, and passes it to a responder that may answer. By default the
// responder answers each connect request (kind 234) with a connect response
// carrying the request's user id; tests replace it to script other servers.
#ifndef QVNT_TESTS_SUPPORT_UDP_TEST_SERVER_H_
#define QVNT_TESTS_SUPPORT_UDP_TEST_SERVER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct Datagram {
  Bytes bytes;
  qvplatform::Ipv4Endpoint from;
  uint32_t tick = 0;  // qvplatform::TickCount() at arrival

  uint8_t kind() const { return bytes.empty() ? 0 : bytes[0]; }
  uint32_t number() const;
};

class UdpTestServer {
 public:
  // Returns the datagrams to send back to the sender of `request`.
  using Responder = std::function<std::vector<Bytes>(const Datagram& request)>;

  UdpTestServer();
  ~UdpTestServer();
  UdpTestServer(const UdpTestServer&) = delete;
  UdpTestServer& operator=(const UdpTestServer&) = delete;

  uint32_t address_be() const { return qvplatform::LoopbackAddress(); }
  uint16_t port_be() const { return local_.port_be; }

  void SetResponder(Responder responder);
  // Holds each of the responder's answers back for `ms` before it goes out
  // (0, the default: at once), as a distant or overloaded server would.
  void SetAnswerDelay(uint32_t ms);
  // The default responder: a 235 response with the request's user id.
  static std::vector<Bytes> AnswerConnect(const Datagram& request);

  // Waits up to timeout_ms for the next datagram not yet taken; false on
  // time-out.
  bool Next(Datagram* out, uint32_t timeout_ms);
  // Takes datagrams until one satisfies `match`; false on time-out.
  bool NextMatching(const std::function<bool(const Datagram&)>& match, Datagram* out,
                    uint32_t timeout_ms);
  // Waits until the server has received `count` datagrams in all.
  bool WaitForTotal(size_t count, uint32_t timeout_ms);
  // Waits until every datagram received so far satisfies `done`.
  bool WaitUntil(const std::function<bool(const std::vector<Datagram>&)>& done,
                 uint32_t timeout_ms);
  // Every datagram received so far, taken or not.
  std::vector<Datagram> All() const;
  // Forgets every datagram received so far.
  void Clear();

  // Sends to the last client that sent anything.
  void SendToClient(const Bytes& bytes);
  void SendTo(const qvplatform::Ipv4Endpoint& to, const Bytes& bytes);
  qvplatform::Ipv4Endpoint LastClient() const;

 private:
  struct HeldAnswer {
    uint32_t due;  // qvplatform::TickCount()
    qvplatform::Ipv4Endpoint to;
    Bytes bytes;
  };
  void Loop();
  // Sends the held answers that are due; the ms until the next is, at most `longest`.
  uint32_t SendDueAnswers(uint32_t longest);

  qvplatform::SocketHandle socket_ = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint local_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Datagram> pending_;
  std::vector<Datagram> all_;
  Responder responder_;
  uint32_t answer_delay_ms_ = 0;
  std::vector<HeldAnswer> held_;
  qvplatform::Ipv4Endpoint last_client_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_UDP_TEST_SERVER_H_
