// A small datagram server that speaks the client's protocol on 127.0.0.1:
// it answers connect requests and sends every data datagram back to its
// sender. Hosts and scripts use it to try the client end to end; tests start
// it in-process.
//
// Per sender (address and port) it keeps its own numbering of the echoes,
// starting at 0, so the client sees a clean sequence whatever numbers it sent;
// it remembers the last 64 numbers it echoed, so the client's redundant
// second copy of each data datagram is dropped rather than echoed twice; and
// it keeps the last 16 datagrams it sent, so a client's resend request gets
// the identical bytes again. Anything it cannot use is counted and dropped.
//
// Threads: Run serves on the calling thread. Stats may be called from any
// thread at any time.
#ifndef QVNT_TOOLS_ECHO_SERVER_H_
#define QVNT_TOOLS_ECHO_SERVER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/udp_socket.h"

namespace qvtools {

// What the server has seen from one sender.
struct EchoClientStats {
  qvplatform::Ipv4Endpoint endpoint;
  int64_t uid = 0;         // from its last connect request
  bool connected = false;  // it has sent a connect request
  // Well-formed datagrams received, by kind.
  uint64_t connects = 0;
  uint64_t keep_alives = 0;
  uint64_t data = 0;
  uint64_t resend_requests = 0;
  // What became of them.
  uint64_t echoed = 0;
  uint64_t duplicates_dropped = 0;
  uint64_t resends_answered = 0;
  uint64_t resends_not_held = 0;  // the number asked for was no longer kept
  // Dropped: too short, unknown kind, wrong length, a server-only kind, a
  // nonzero reserved byte, or data before any connect request.
  uint64_t bad = 0;
};

class EchoServer {
 public:
  // Senders beyond this many are not tracked; their datagrams are dropped
  // and counted in untracked_datagrams().
  static constexpr size_t kMaxClients = 256;

  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Binds 127.0.0.1:port (port in host byte order; 0 picks a free port).
  // The process must have called qvplatform::InitSocketLibrary. On failure
  // returns false and describes why in *error.
  bool Open(uint16_t port, std::string* error);

  // The bound address and port, in network byte order; the port also in
  // host byte order.
  qvplatform::Ipv4Endpoint endpoint() const { return local_; }
  uint16_t port() const;

  // Serves until `stop` becomes true or, when duration_ms is not 0, that many
  // milliseconds have passed. `stop` is looked at least every 100 ms, so a
  // signal handler may set it. Returns false when the socket keeps failing.
  bool Run(const std::atomic<bool>& stop, uint32_t duration_ms);

  // A copy of the counts, one entry per sender in order of first contact.
  std::vector<EchoClientStats> Stats() const;
  uint64_t untracked_datagrams() const;

 private:
  struct Client;

  void Handle(const uint8_t* datagram, uint32_t length, const qvplatform::Ipv4Endpoint& from);
  Client* FindOrAdd(const qvplatform::Ipv4Endpoint& from);
  void AnswerConnect(Client& client, const uint8_t* request);
  void EchoData(Client& client, const uint8_t* datagram, uint32_t length);
  void AnswerResend(Client& client, uint32_t number);

  qvplatform::SocketHandle socket_ = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint local_;

  // Guards everything below; held while one datagram is handled.
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Client>> clients_;  // in order of first contact
  std::map<uint64_t, Client*> by_endpoint_;
  uint64_t untracked_ = 0;
};

// The counts as lines of text a person can read, one block per sender.
std::string FormatStats(const std::vector<EchoClientStats>& stats, uint64_t untracked);

}  // namespace qvtools

#endif  // QVNT_TOOLS_ECHO_SERVER_H_
