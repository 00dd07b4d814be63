// A server with one fault built in, for showing that qvnt_check finds it:
// the reference server, run in-process, behind a front on 127.0.0.1 that
// passes every datagram both ways and breaks one rule on the way. Each
// client of the front gets a socket of its own towards the reference
// server, so that the server tells them apart as it would without the front.
//
// Threads: the reference server and the front each serve on a thread of
// their own, from Start until destruction.
#ifndef QVNT_TESTS_TOOLS_QVNT_CHECK_FAULTY_SERVER_H_
#define QVNT_TESTS_TOOLS_QVNT_CHECK_FAULTY_SERVER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/udp_socket.h"
#include "tools/qvnt_server/reference_server.h"
#include "tools/qvnt_server/server_options.h"

namespace qvtest {

enum class ServerFault {
  kNone,
  kWrongSignature,    // everything it sends carries a broken signature
  kShortResponse,     // connect responses of 14 bytes
  kResendRelabelled,  // a resend answer goes out under the next number
  kResendMissing,     // resend requests are never answered
  kNoGapRequests,     // the server never asks for missing numbers
  kRelayToSender,     // a client's data also go back to it in relay mode
  kDiesOnEmpty,       // a datagram of 0 bytes stops it for good
  kRenumberOnRepeat,  // a repeated connect request restarts its numbering at 0
  kCutTo1000,         // every payload cut to at most 1000 bytes
  kCutTo100,          // every payload cut to at most 100 bytes
  kEmptyPayload,      // every payload cut to nothing
  kDedupAdjacentOnly,  // a duplicate is dropped only when it repeats the datagram just before
  kDataBeforeResponse,  // a data datagram goes out before the first connect response
  // Allowed variants, which no check may fail:
  kEveryDataTwice,  // every data datagram sent twice
  kRepeatLast,      // the last data datagram sent again once the stream pauses
};

class FaultyServer {
 public:
  FaultyServer(ServerFault fault, const qvtools::ServerOptions& options);
  ~FaultyServer();
  FaultyServer(const FaultyServer&) = delete;
  FaultyServer& operator=(const FaultyServer&) = delete;

  // Opens the reference server and the front on free ports and starts
  // both; false with the reason in *error.
  bool Start(std::string* error);
  // The front's port, the one clients use.
  uint16_t port() const;

 private:
  struct Client;
  void Serve();
  void FromClient(const qvplatform::Ipv4Endpoint& from, uint8_t* datagram, uint32_t length);
  void FromServer(Client& client, uint8_t* datagram, uint32_t length);
  uint32_t TokenOf(const Client& client) const;

  const ServerFault fault_;
  const qvtools::ServerOptions options_;
  qvtools::ReferenceServer server_;
  qvplatform::SocketHandle front_ = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint front_endpoint_;
  std::map<uint64_t, std::unique_ptr<Client>> clients_;  // by endpoint; used by Serve only
  bool dead_ = false;
  std::atomic<bool> stop_{false};
  std::thread server_thread_;
  std::thread front_thread_;
};

}  // namespace qvtest

#endif  // QVNT_TESTS_TOOLS_QVNT_CHECK_FAULTY_SERVER_H_
