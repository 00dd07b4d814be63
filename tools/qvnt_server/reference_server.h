// The reference datagram server: speaks the client's protocol on 127.0.0.1,
// so that a host can be tried end to end before the production server is at
// hand, and can be watched coping with a bad network.
//
// Per client (one sender address and port) it keeps:
//   - the session: the user id of its connect request and, when that user has
//     a token, the token that its datagrams must be signed with;
//   - what came in: the numbers of its data datagrams (protocol/receive_window.h),
//     so duplicates (such as the client's own second copy of every data
//     datagram) and late ones are dropped and missing ones are asked for
//     again with resend requests, as often as --resend-attempts says
//     (client/resend_schedule.h); a number far from the highest, either way,
//     waits for its successor as the client does (client/number_probation.h);
//   - what went out: its own numbering from 0 and the last 16 datagrams sent,
//     from which it answers the client's resend requests byte for byte.
// Accepted data go back to the sender (echo) or to every other connected
// client (relay). Anything it cannot use is counted and dropped; a datagram of
// any length or content never stops it. Only a connect request that it
// answers makes it keep anything for a new sender: whatever else comes from
// an address and port it does not know is only counted (untracked).
//
// Sessions: the system may hand a closed socket's port to a new client, and
// anybody may forge or replay a connect request with a client's address, so
// a connect request from an address and port already connected is judged by
// how long ago the session was last heard from (a valid datagram of its own):
//   - while it is live (heard within kLiveMs), a request for the same user is
//     answered and changes nothing (the client repeats its request until it
//     hears an answer), and one for another user is not answered at all,
//     whoever signed it: no one can take a live session over;
//   - after a longer silence, a request for any user starts a new session on
//     that address and port: a new client that got the port, or the same
//     user's new Connect, starts with a fresh window and numbering both ways.
//     (A client's own keep-alives come every 60 s, so a connected client that
//     sends no data can be replaced after its silence by a replayed request:
//     the handshake carries nothing that tells a replay from a new Connect.)
// A session that has sent no data since it connected is forgotten after
// kIdleForgetMs of silence (a keep-alive pair every 60 s keeps it), and when
// the table is full the one of them heard from longest ago makes room for a
// new client: connect requests from any number of ports cannot lock real
// clients out, they only push each other out. A simulated bad network
// (tools/qvnt_server/simulated_link.h) sits between the socket and all of this, in both
// directions.
//
// Threads: Run serves on the calling thread. Stats and the other getters may
// be called from any thread at any time.
//
// Cost: datagrams are read and sent in batches (tools/qvnt_server/datagram_batch.h), and
// with a perfect link nothing on the way from the socket to the socket
// allocates; clients are found by address in a hash table. Clients are
// allocated by their first connect request.
#ifndef QVNT_TOOLS_QVNT_SERVER_REFERENCE_SERVER_H_
#define QVNT_TOOLS_QVNT_SERVER_REFERENCE_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/udp_socket.h"
#include "protocol/number_probation.h"
#include "protocol/resend_schedule.h"
#include "protocol/round_trip_estimator.h"
#include "tools/qvnt_server/datagram_batch.h"
#include "tools/qvnt_server/server_options.h"
#include "tools/qvnt_server/server_stats.h"
#include "tools/qvnt_server/simulated_link.h"

namespace qvtools {

class ReferenceServer {
 public:
  // Statistics kept of forgotten clients; older ones are let go.
  static constexpr size_t kMaxForgotten = 1024;
  // Datagrams kept per client for its resend requests.
  static constexpr uint32_t kSentRingSize = 16;
  // A session heard from within this long is live: no connect request for
  // another user replaces it. Shorter than a client's 6 s of connect
  // attempts, so a new client that got a gone client's port still connects.
  static constexpr uint64_t kLiveMs = 4000;
  // A session that has sent no data is forgotten after this long of silence
  // (or --forget-after, when shorter): beyond the 60 s between a client's
  // keep-alive pairs.
  static constexpr uint64_t kIdleForgetMs = 75000;

  explicit ReferenceServer(const ServerOptions& options);
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // Binds 127.0.0.1 and the options' port. The process must have called
  // qvplatform::InitSocketLibrary. On failure returns false and says why in
  // *error.
  bool Open(std::string* error);

  // The bound address and port in network byte order; the port also in host
  // byte order.
  qvplatform::Ipv4Endpoint endpoint() const { return local_; }
  uint16_t port() const;

  // Receives a line of text for every client that connects or is forgotten.
  // Called on the serving thread, outside the server's lock. Set before Run.
  void SetEventSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

  // Serves until `stop` becomes true or the options' duration has passed.
  // `stop` is looked at least every 100 ms, so a signal handler may set it.
  // Returns false when the socket keeps failing.
  bool Run(const std::atomic<bool>& stop);

  // A copy of the counts: forgotten clients first, then the current ones,
  // each in order of first contact.
  std::vector<ClientStats> Stats() const;
  LinkStats inbound_link() const;
  LinkStats outbound_link() const;
  uint64_t untracked_datagrams() const;
  // Sessions without data let go to make room for new clients.
  uint64_t evicted_sessions() const;
  // Everything above as text (FormatStats).
  std::string Report() const;

 private:
  struct Client;

  uint64_t NowMs() const;
  void Received(uint64_t now, const uint8_t* datagram, uint32_t length,
                const qvplatform::Ipv4Endpoint& from);
  void DeliverDue(uint64_t now);
  void Handle(uint64_t now, Client& client, const uint8_t* datagram, uint32_t length);
  // Answers a connect request, or refuses it (see the sessions above);
  // whether it was answered.
  bool HandleConnect(uint64_t now, Client& client, const uint8_t* datagram);
  // Begins a session for `uid` at the client's address: a fresh window and
  // numbering both ways; the counts of an earlier session there are kept as
  // those of a replaced client.
  void StartSession(Client& client, int64_t uid);
  void HandleData(uint64_t now, Client& client, const uint8_t* datagram, uint32_t length);
  // A new session: the window, the candidate and the requests start afresh.
  void ResetNumbering(Client& client);
  // Takes an accepted data datagram into the client's window, asks for what
  // is missing and passes it on.
  void TakeData(uint64_t now, Client& client, const uint8_t* datagram, uint32_t length);
  void PassOn(uint64_t now, Client& client, const uint8_t* datagram, uint32_t length);
  void AskFor(uint64_t now, Client& client, uint32_t number);
  // Asks clients again for numbers that are due; the wait until the next is
  // due, at most `longest`.
  uint64_t ServeDueRequests(uint64_t now, uint64_t longest);
  void AnswerResend(uint64_t now, Client& client, uint32_t number);
  // Sends `number` again from the client's ring (--extra-copy-distance).
  void SendExtraCopy(uint64_t now, Client& to, uint32_t number);
  // Sends `number` again from the client's ring if it is still held; a copy
  // that gets through where the first sending was lost counts in *saved.
  bool Retransmit(uint64_t now, Client& to, uint32_t number, uint64_t* saved);
  void SendData(uint64_t now, Client& to, const uint8_t* datagram, uint32_t length);
  SimulatedLink::Fate Transmit(uint64_t now, Client& to, const uint8_t* datagram, uint32_t length);
  void ForgetSilent(uint64_t now);
  // Removes clients_[index], keeping its counts among the forgotten ones.
  void Forget(size_t index);
  // Lets go the session without data heard from longest ago; false when
  // every client has sent data.
  bool EvictIdle();
  // The client at `from`; a new one only when `datagram` opens a session.
  // Null when there is none (or no room for a new one).
  Client* FindOrAdd(uint64_t now, const qvplatform::Ipv4Endpoint& from, const uint8_t* datagram,
                    uint32_t length);
  // Whether a datagram from an unknown sender is a connect request that
  // would be answered: well formed and, for a user with a token, signed
  // with it.
  bool OpensSession(const uint8_t* datagram, uint32_t length) const;
  const uint32_t* TokenOf(int64_t uid) const;
  uint32_t SigningToken(const Client& client) const;
  void EmitEvents();

  const ServerOptions options_;
  qvplatform::SocketHandle socket_ = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint local_;
  std::function<void(const std::string&)> sink_;
  std::chrono::steady_clock::time_point start_;  // of Run; NowMs counts from here

  // Guards everything below; held while datagrams are handled.
  mutable std::mutex mutex_;
  SimulatedLink inbound_;
  SimulatedLink outbound_;
  std::vector<std::unique_ptr<Client>> clients_;  // in order of first contact
  std::unordered_map<uint64_t, Client*> by_endpoint_;
  std::vector<ClientStats> forgotten_;
  uint64_t untracked_ = 0;
  uint64_t evicted_ = 0;
  std::vector<std::string> events_;  // waiting for the sink

  // Used by the serving thread only.
  ReceiveBatch in_;
  SendBatch out_;
  std::vector<SimulatedLink::Datagram> due_;  // kept for its capacity
};

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_SERVER_REFERENCE_SERVER_H_
