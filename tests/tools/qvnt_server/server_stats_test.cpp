/*
 * Checks the text FormatStats builds from client and link counters. One test gives each counter of
 * one client a different number and looks for each expected line as a substring. The other checks
 * that an empty client list with default link stats gives a single line and nothing more.
 */
#include "tools/qvnt_server/server_stats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qvtest {
namespace {

// Writes the port's high byte and then its low byte into port_be, so the field is in network order
// on any host; 40001 is 0x9C41 and is stored as 0x9C then 0x41.
qvplatform::Ipv4Endpoint Endpoint(uint16_t port) {
  qvplatform::Ipv4Endpoint endpoint;
  endpoint.address_be = qvplatform::LoopbackAddress();
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  std::memcpy(&endpoint.port_be, bytes, 2);
  return endpoint;
}

TEST(ServerStatsTest, OneBlockPerClientWithEveryCount) {
  qvtools::ClientStats a;
  a.endpoint = Endpoint(40001);
  a.uid = -5;
  a.connected = true;
  a.token_checked = true;
  // Every counter of a gets its own value, so each number in the expected text can come from only
  // one field.
  a.received = 11;
  a.connects = 1;
  a.keep_alives = 2;
  a.data = 3;
  a.resend_requests = 4;
  a.bad = 5;
  a.bad_signatures = 6;
  a.gaps = 7;
  a.missing = 8;
  a.resend_requests_sent = 9;
  a.recovered = 10;
  a.late = 12;
  a.duplicates = 13;
  a.passed_on = 14;
  a.sent = 15;
  a.data_sent = 16;
  a.resends_answered = 17;
  a.resends_not_held = 18;
  a.lost_from = 19;
  a.lost_to = 20;
  a.data_lost_to = 21;
  a.data_lost_resent = 22;
  a.duplicated = 23;
  a.reordered = 24;
  qvtools::ClientStats b;
  b.endpoint = Endpoint(40002);
  b.forgotten = true;
  qvtools::LinkStats in;
  in.offered = 100;
  in.lost = 5;
  in.overflowed = 2;
  const std::string text = qvtools::FormatStats({a, b}, in, qvtools::LinkStats(), true, 3);
  // These are matched with find, so the order of the lines and any extra text go unchecked; the
  // unknown-senders line is matched without its line ending, and its 3 is the last argument passed
  // to FormatStats.
  const char* expected[] = {
      "client 127.0.0.1:40001, user -5, signatures checked\n",
      "  received 11: 1 connect, 2 keep-alive, 3 data, 4 resend request, 5 bad, 6 bad signature\n",
      "  its data: 7 gaps (8 numbers missing), 9 resend requests sent, 10 recovered, 12 late "
      "drops, 13 duplicates, 14 passed on\n",
      "  sent 15: 16 data, 17 resend requests answered (18 no longer held)\n",
      "  simulated network: lost 19 from it and 20 to it (21 new data, 22 of them resent on its "
      "request), duplicated 23, held back 24\n",
      "client 127.0.0.1:40002, never connected, forgotten after a silence\n",
      "3 datagrams from unknown senders dropped",
      "  toward the server: 100 offered, 5 lost, 0 duplicated, 0 held back, 2 dropped (too many "
      "in flight)\n",
      "  toward the clients: 0 offered, 0 lost, 0 duplicated, 0 held back\n",
  };
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST(ServerStatsTest, NoNetworkLinesForAPerfectLink) {
  const std::string text =
      qvtools::FormatStats({}, qvtools::LinkStats(), qvtools::LinkStats(), false, 0);
  // This is an exact match: with no clients and untouched link counters, nothing else may appear,
  // not even the link lines.
  EXPECT_EQ(text, "no client sent anything\n");
}

}  // namespace
}  // namespace qvtest
