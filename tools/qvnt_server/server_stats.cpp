/*
 * Renders the server's statistics as text. EndpointText turns an endpoint's network-order address
 * and port into "a.b.c.d:port". FormatStats writes one block per client in the order given, then a
 * count of datagrams from unknown senders and the link totals. Lines and clauses whose counters
 * are all zero are left out, and everything about the simulated network appears only when
 * link_simulated is set.
 */
#include "tools/qvnt_server/server_stats.h"

#include <sstream>

namespace qvtools {
namespace {

// The port is read byte by byte in memory order, where network order puts the high byte first.
// Port 47000 = 0xB798 is stored as B7 98, giving (0xB7 << 8) | 0x98 = 47000 on either host byte
// order.
uint16_t HostPort(uint16_t port_be) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&port_be);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void FormatLink(std::ostringstream& out, const char* direction, const LinkStats& link) {
  out << "  " << direction << ": " << link.offered << " offered, " << link.lost << " lost, "
      << link.duplicated << " duplicated, " << link.reordered << " held back";
  // The overflow clause appears only when the link actually dropped something.
  if (link.overflowed != 0) out << ", " << link.overflowed << " dropped (too many in flight)";
  out << '\n';
}

}  // namespace

std::string EndpointText(const qvplatform::Ipv4Endpoint& endpoint) {
  return qvplatform::DottedAddress(endpoint.address_be) + ':' +
         std::to_string(HostPort(endpoint.port_be));
}

std::string FormatStats(const std::vector<ClientStats>& clients, const LinkStats& inbound,
                        const LinkStats& outbound, bool link_simulated, uint64_t untracked) {
  std::ostringstream out;
  // With an empty list this line is the whole client section.
  if (clients.empty()) out << "no client sent anything\n";
  for (const ClientStats& c : clients) {
    out << "client " << EndpointText(c.endpoint);
    if (c.connected) {
      out << ", user " << c.uid << (c.token_checked ? ", signatures checked" : "");
    } else {
      out << ", never connected";
    }
    // Only one reason is printed: evicted is checked first, then replaced, then forgotten.
    if (c.evicted) {
      out << ", let go for a new client (it had sent no data)";
    } else if (c.replaced) {
      out << ", replaced by a new session on its port after a silence";
    } else if (c.forgotten) {
      out << ", forgotten after a silence";
    }
    out << '\n';
    out << "  received " << c.received << ": " << c.connects << " connect, " << c.keep_alives
        << " keep-alive, " << c.data << " data, " << c.resend_requests << " resend request, "
        << c.bad << " bad, " << c.bad_signatures << " bad signature";
    if (c.refused_connects != 0) {
      out << ", " << c.refused_connects << " connect for another user refused";
    }
    out << '\n';
    out << "  its data: " << c.gaps << " gaps (" << c.missing << " numbers missing), "
        << c.resend_requests_sent << " resend requests sent, " << c.recovered << " recovered, "
        << c.late << " late drops, " << c.duplicates << " duplicates, " << c.passed_on
        << " passed on\n";
    // This line appears when any of these four counters is nonzero; recovered_later and the round
    // trip are printed with it but do not decide whether it appears.
    if (c.re_requests_sent != 0 || c.given_up != 0 || c.renumberings != 0 ||
        c.dropped_on_probation != 0) {
      out << "  its numbers: " << c.re_requests_sent << " asked for again, " << c.recovered_later
          << " recovered after that, " << c.given_up << " given up, " << c.renumberings
          << " renumberings, " << c.dropped_on_probation << " dropped on probation, round trip "
          << c.smoothed_rtt_ms << " ms\n";
    }
    out << "  sent " << c.sent << ": " << c.data_sent << " data, " << c.resends_answered
        << " resend requests answered (" << c.resends_not_held << " no longer held)";
    if (c.extra_copies_sent != 0) out << ", " << c.extra_copies_sent << " extra copies";
    out << '\n';
    // Per-client link figures appear only when the link is simulated, as they would all be zero
    // otherwise.
    if (link_simulated) {
      out << "  simulated network: lost " << c.lost_from << " from it and " << c.lost_to
          << " to it (" << c.data_lost_to << " new data, " << c.data_lost_resent
          << " of them resent on its request";
      if (c.data_lost_copied != 0) out << ", " << c.data_lost_copied << " saved by an extra copy";
      out << "), duplicated " << c.duplicated << ", held back " << c.reordered << '\n';
    }
  }
  // Senders that were never tracked have no block of their own, so only their total is reported
  // here.
  if (untracked != 0) {
    out << untracked
        << " datagrams from unknown senders dropped (not a connect request it answers, or too"
           " many clients at once)\n";
  }
  // The link totals for each direction follow the clients, under the same condition as their
  // per-client lines.
  if (link_simulated) {
    out << "simulated network\n";
    FormatLink(out, "toward the server", inbound);
    FormatLink(out, "toward the clients", outbound);
  }
  return out.str();
}

}  // namespace qvtools
