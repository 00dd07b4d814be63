// What the reference server counts for each client, and the text it prints
// at the end.
#ifndef QVNT_TOOLS_QVNT_SERVER_SERVER_STATS_H_
#define QVNT_TOOLS_QVNT_SERVER_SERVER_STATS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tools/qvnt_server/simulated_link.h"

namespace qvtools {

// One client: one sender address and port, from its first datagram until it
// is forgotten after a silence.
struct ClientStats {
  qvplatform::Ipv4Endpoint endpoint;
  int64_t uid = 0;             // from its last accepted connect request
  bool connected = false;      // an accepted connect request has come
  bool token_checked = false;  // its user id has a token: signatures are checked
  bool forgotten = false;      // it fell silent and was dropped
  // Why it was let go, when it was: to make room for a new client (it had
  // sent no data since connecting), or for a new session on the same address
  // and port after its silence. Neither: forgotten after --forget-after.
  bool evicted = false;
  bool replaced = false;

  // Datagrams that reached the server's socket from it, including those the
  // simulated network then lost.
  uint64_t received = 0;
  // Of those that got through, by kind.
  uint64_t connects = 0;
  uint64_t keep_alives = 0;
  uint64_t data = 0;
  uint64_t resend_requests = 0;
  // Dropped: shorter than a header, an unknown or server-only kind, a wrong
  // length, a nonzero reserved byte, or data or a resend request before any
  // connect request.
  uint64_t bad = 0;
  uint64_t bad_signatures = 0;  // dropped: not signed with its token
  // Connect requests for another user while it was live: not answered.
  uint64_t refused_connects = 0;

  // Its data datagrams, by their numbers.
  uint64_t gaps = 0;                  // arrivals with numbers missing before them
  uint64_t missing = 0;               // numbers found missing, all told
  uint64_t resend_requests_sent = 0;  // numbers asked for again (each request sent twice)
  uint64_t recovered = 0;             // missing numbers that arrived afterwards
  uint64_t late = 0;                  // dropped: too old to be of use
  uint64_t duplicates = 0;            // dropped: already received
  uint64_t passed_on = 0;             // accepted data datagrams delivered to a client
  uint64_t re_requests_sent = 0;      // numbers asked for once more (--resend-attempts)
  uint64_t recovered_later = 0;       // of those recovered, after a re-request
  uint64_t given_up = 0;              // numbers asked for that never arrived in time
  uint64_t renumberings = 0;          // far numbers confirmed by their successor
  uint64_t dropped_on_probation = 0;  // far-ahead numbers not confirmed, or held at a new session
  uint32_t on_probation = 0;          // 1 while a far number waits for its successor
  uint32_t smoothed_rtt_ms = 0;       // round trip of its answers to requests

  // Datagrams the server sent to it, before the simulated network.
  uint64_t sent = 0;
  uint64_t data_sent = 0;  // new data datagrams, numbered for it
  uint64_t resends_answered = 0;
  uint64_t resends_not_held = 0;   // the number asked for was no longer kept
  uint64_t extra_copies_sent = 0;  // data datagrams sent again K later (--extra-copy-distance)

  // The simulated network.
  uint64_t lost_from = 0;         // its datagrams lost on the way in
  uint64_t lost_to = 0;           // datagrams to it lost on the way out
  uint64_t data_lost_to = 0;      // of those, new data datagrams
  uint64_t data_lost_resent = 0;  // of those, resent (on its request) and not lost again
  uint64_t data_lost_copied = 0;  // of those, sent again as an extra copy and not lost again
  uint64_t duplicated = 0;        // either way
  uint64_t reordered = 0;         // either way
};

// The counts as lines a person can read: one block per client, then the
// two directions of the simulated network when it is not perfect.
std::string FormatStats(const std::vector<ClientStats>& clients, const LinkStats& inbound,
                        const LinkStats& outbound, bool link_simulated, uint64_t untracked);

// "127.0.0.1:47000".
std::string EndpointText(const qvplatform::Ipv4Endpoint& endpoint);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_SERVER_SERVER_STATS_H_
