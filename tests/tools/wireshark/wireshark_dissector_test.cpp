// The Wireshark dissector tools/wireshark/qvnettrans.lua, run by tshark: over
// a capture of the golden datagrams of docs/vectors.json (every field, the
// signature verdicts), over crafted conversations (per-user tokens, the
// direction, the marks for copies, resends, duplicates, gaps and unanswered
// requests, segmented pairs), and over a capture of a real demo run on the
// loopback interface.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/socket_library_scope.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wire.h"
#include "tests/support/wire_vectors.h"
#include "tools/common/child_process.h"
#include "util/paths.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kServerPort = 47000;
constexpr uint16_t kClientPort = 50123;

// One UDP datagram of the capture.
struct Packet {
  uint16_t source_port;
  uint16_t destination_port;
  Bytes datagram;
};

void PutBE16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

void PutLE32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A classic pcap file of raw IPv4 packets (link type 101) between two ports
// on 127.0.0.1, one packet a second.
std::string PcapOf(const std::vector<Packet>& packets) {
  std::string out;
  PutLE32(out, 0xA1B2C3D4u);                  // magic, microsecond time stamps
  out += std::string("\x02\x00\x04\x00", 4);  // version 2.4
  PutLE32(out, 0);                            // time zone
  PutLE32(out, 0);                            // accuracy
  PutLE32(out, 65535);                        // snapshot length
  PutLE32(out, 101);                          // LINKTYPE_RAW
  uint32_t second = 1700000000;
  for (const Packet& p : packets) {
    const uint16_t udp_length = static_cast<uint16_t>(8 + p.datagram.size());
    const uint16_t ip_length = static_cast<uint16_t>(20 + udp_length);
    std::string ip;
    ip += std::string("\x45\x00", 2);
    PutBE16(ip, ip_length);
    ip += std::string("\x00\x00\x00\x00\x40\x11", 6);  // id, fragment, TTL 64, UDP
    // Header checksum over the 20 bytes with the checksum field zero.
    const std::string addresses("\x7F\x00\x00\x01\x7F\x00\x00\x01", 8);
    std::string header = ip + std::string("\x00\x00", 2) + addresses;
    uint32_t sum = 0;
    for (size_t i = 0; i < header.size(); i += 2) {
      sum += (static_cast<uint8_t>(header[i]) << 8) | static_cast<uint8_t>(header[i + 1]);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    PutBE16(ip, static_cast<uint16_t>(~sum));
    ip += addresses;
    PutBE16(ip, p.source_port);
    PutBE16(ip, p.destination_port);
    PutBE16(ip, udp_length);
    PutBE16(ip, 0);  // no UDP checksum
    ip.append(p.datagram.begin(), p.datagram.end());

    PutLE32(out, second++);
    PutLE32(out, 0);
    PutLE32(out, static_cast<uint32_t>(ip.size()));
    PutLE32(out, static_cast<uint32_t>(ip.size()));
    out += ip;
  }
  return out;
}

// Each vector in a conversation of its own, so that no vector is read in
// the light of another.
std::vector<Packet> PacketsOf(const std::vector<WireVector>& vectors) {
  std::vector<Packet> packets;
  uint16_t client_port = kClientPort;
  for (const WireVector& v : vectors) {
    const bool to_server = v.direction == "client to server";
    packets.push_back(
        {to_server ? client_port : kServerPort, to_server ? kServerPort : client_port, v.datagram});
    ++client_port;
  }
  return packets;
}

// A datagram signed with `token`: the header, the user id (control kinds and
// data) and the payload (data).
Bytes Signed(uint8_t kind, uint32_t number, uint32_t token, int64_t uid, Bytes payload = {}) {
  Bytes d(kind == 237 ? 23 : 18, 0);
  d[0] = kind;
  for (int i = 0; i < 4; ++i) d[2 + i] = static_cast<uint8_t>(number >> (8 * i));
  for (int i = 0; i < 8; ++i)
    d[10 + i] = static_cast<uint8_t>(static_cast<uint64_t>(uid) >> (8 * i));
  d.insert(d.end(), payload.begin(), payload.end());
  const std::array<uint8_t, 4> signature = ExpectedSignature(d, token);
  for (int i = 0; i < 4; ++i) d[6 + i] = signature[i];
  return d;
}

const char* const kFields[] = {
    "qvnettrans.kind",
    "qvnettrans.reserved",
    "qvnettrans.number",
    "qvnettrans.signature",
    "qvnettrans.signature.status",
    "qvnettrans.signature.token",
    "qvnettrans.signature.expected",
    "qvnettrans.user",
    "qvnettrans.uid",
    "qvnettrans.hdrword",
    "qvnettrans.hdrbyte",
    "qvnettrans.payload",
    "qvnettrans.payload.length",
    "qvnettrans.direction",
    "qvnettrans.mark",
    "qvnettrans.segment",
    "qvnettrans.mark.frame",
    "qvnettrans.gap.missing",
    "_ws.expert.message",
    "_ws.col.Info",
    "frame.number",
    "udp.srcport",
    "udp.dstport",
};

using Row = std::map<std::string, std::string>;

class DissectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = LoadWireVectors(WireVectorsPath());
    // The child gets a home of its own, so that no personal preference or
    // installed copy of the plug-in changes what it shows.
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    had_home_ = home != nullptr;
    SetEnvironmentVariableForTest("HOME", Narrow(home_.path()).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableForTest("HOME", had_home_ ? saved_home_.c_str() : nullptr);
  }

  // Writes the packets to a capture and dissects it.
  std::vector<Row> Dissect(const std::vector<Packet>& packets,
                           const std::vector<std::string>& preferences) {
    const std::wstring capture = folder_ / L"capture.pcap";
    EXPECT_TRUE(WriteFileBytes(capture, PcapOf(packets)));
    std::vector<Row> rows = DissectFile(Narrow(capture), preferences);
    EXPECT_EQ(rows.size(), packets.size());
    return rows;
  }

  // Runs tshark (two passes, as Wireshark shows a loaded file) with the
  // dissector and the given preferences, and returns one row of fields per
  // frame.
  std::vector<Row> DissectFile(const std::string& capture,
                               const std::vector<std::string>& preferences) {
    std::vector<std::string> args = {"-X", std::string("lua_script:") + QVNT_DISSECTOR,
                                     "-r", capture,
                                     "-2", "-n",
                                     "-T", "fields",
                                     "-E", "separator=|"};
    for (const char* field : kFields) {
      args.push_back("-e");
      args.push_back(field);
    }
    for (const std::string& preference : preferences) {
      args.push_back("-o");
      args.push_back(preference);
    }
    const ChildResult result = RunChild(Widen(QVNT_TSHARK), args, 300000);
    EXPECT_TRUE(result.started) << "tshark did not start (" << QVNT_TSHARK
                                << "); scripts/install-deps.sh installs it";
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::vector<Row> rows;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> cells;
      std::istringstream cut(line);
      std::string cell;
      while (std::getline(cut, cell, '|')) cells.push_back(cell);
      cells.resize(std::size(kFields));
      // tshark's own notes have no frame number.
      const std::string& frame = cells[std::size(kFields) - 3];
      if (frame.empty() || frame[0] < '1' || frame[0] > '9') continue;
      Row row;
      for (size_t i = 0; i < std::size(kFields); ++i) row[kFields[i]] = cells[i];
      rows.push_back(row);
    }
    return rows;
  }

  static std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
  }

  // Every token of the vectors, as tokens for any user.
  std::string AllTokens() const {
    std::string list;
    for (const WireVector& v : vectors_)
      list += (list.empty() ? "" : ",") + std::to_string(v.token);
    return "qvnettrans.tokens:" + list;
  }

  TempFolder folder_;
  TempFolder home_;
  std::vector<WireVector> vectors_;
  std::string saved_home_;
  bool had_home_ = false;
};

// The values of a field that occurs once per datagram, in a frame that may
// carry two (tshark joins them with commas).
std::vector<std::string> Values(const std::string& cell) {
  std::vector<std::string> values;
  std::istringstream cut(cell);
  std::string value;
  while (std::getline(cut, value, ',')) values.push_back(value);
  return values;
}

// Byte fields print as hex, with or without separators by tshark version.
std::string PlainHex(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != ':') out += c;
  }
  return out;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

TEST_F(DissectorTest, DecodesEveryFieldOfEveryKindAndAcceptsGoodSignatures) {
  const std::vector<Row> rows = Dissect(PacketsOf(vectors_), {AllTokens()});
  ASSERT_EQ(rows.size(), vectors_.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const WireVector& v = vectors_[i];
    Row row = rows[i];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(row["qvnettrans.kind"], std::to_string(v.kind));
    EXPECT_EQ(row["qvnettrans.reserved"], "0");
    EXPECT_EQ(row["qvnettrans.number"], std::to_string(v.number));
    EXPECT_EQ(PlainHex(row["qvnettrans.signature"]), ToHex(v.signature));
    EXPECT_EQ(row["qvnettrans.signature.status"], "good");
    EXPECT_EQ(row["qvnettrans.signature.token"], Hex32(v.token));
    EXPECT_EQ(row["qvnettrans.signature.expected"], "");
    EXPECT_EQ(row["qvnettrans.uid"], v.has_uid ? std::to_string(v.uid) : "");
    EXPECT_EQ(row["qvnettrans.direction"],
              v.direction == "client to server" ? "to server" : "from server");
    if (v.kind == 237) {
      EXPECT_EQ(row["qvnettrans.hdrword"], std::to_string(v.hdr_word));
      EXPECT_EQ(row["qvnettrans.hdrbyte"], std::to_string(v.hdr_byte));
      EXPECT_EQ(PlainHex(row["qvnettrans.payload"]), ToHex(v.payload));
      EXPECT_EQ(row["qvnettrans.payload.length"], std::to_string(v.payload.size()));
    } else {
      EXPECT_EQ(row["qvnettrans.hdrword"], "");
      EXPECT_EQ(row["qvnettrans.payload"], "");
    }
    // Nothing answers a resend request here.
    EXPECT_EQ(row["qvnettrans.mark"], v.kind == 238 ? "unanswered" : "");
    EXPECT_EQ(row["_ws.expert.message"], v.kind == 238 ? "Resend request left unanswered" : "");
  }
}

// Without tokens nothing is "bad"; what the server signs with token 0 (as the
// reference server does for users it has no token for) checks out as such.
TEST_F(DissectorTest, SignaturesAreUncheckedWithoutTokensButToken0) {
  const std::vector<Row> rows = Dissect(PacketsOf(vectors_), {});
  ASSERT_EQ(rows.size(), vectors_.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const WireVector& v = vectors_[i];
    Row row = rows[i];
    SCOPED_TRACE(v.name);
    const bool token0_from_server = v.direction != "client to server" && v.token == 0;
    EXPECT_EQ(row["qvnettrans.signature.status"], token0_from_server ? "good" : "unchecked");
    EXPECT_EQ(row["qvnettrans.signature.token"], token0_from_server ? Hex32(0) : "");
    EXPECT_EQ(row["_ws.expert.message"].find("signature"), std::string::npos);
  }
}

// A table of changes to a good datagram and the verdict each must get.
TEST_F(DissectorTest, MarksDamagedHeadersAndOnlyThose) {
  const WireVector* data = nullptr;
  for (const WireVector& v : vectors_) {
    if (v.kind == 237 && v.direction == "client to server" && !v.payload.empty()) data = &v;
  }
  ASSERT_NE(data, nullptr);
  struct Case {
    const char* what;
    size_t byte;  // flipped
    const char* status;
  } cases[] = {
      {"kind", 0, "bad"},
      {"reserved byte", 1, "bad"},
      {"number", 3, "bad"},
      {"signature", 8, "bad"},
      {"uid (not covered)", 12, "good"},
      {"payload (not covered)", 23, "good"},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) {
    Packet p = {kClientPort, kServerPort, data->datagram};
    p.datagram[c.byte] ^= 0x5A;
    packets.push_back(p);
  }
  const std::vector<Row> rows = Dissect(packets, {"qvnettrans.tokens:" + Hex32(data->token)});
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(row["qvnettrans.signature.status"], cases[i].status);
    if (std::string(cases[i].status) == "bad") {
      const std::array<uint8_t, 4> expected = ExpectedSignature(packets[i].datagram, data->token);
      EXPECT_EQ(PlainHex(row["qvnettrans.signature.expected"]),
                ToHex(Bytes(expected.begin(), expected.end())));
      EXPECT_NE(row["_ws.expert.message"].find("Bad signature"), std::string::npos);
    } else {
      EXPECT_EQ(row["qvnettrans.signature.expected"], "");
    }
  }
}

TEST_F(DissectorTest, FlagsLengthsThatDoNotFitTheKind) {
  struct Case {
    uint8_t kind;
    size_t length;
    bool to_server;
    bool ok;
  } cases[] = {
      {234, 18, true, true},   {234, 17, true, false}, {236, 19, true, false},
      {237, 22, true, false},  {237, 24, true, true},  {238, 10, false, true},
      {238, 10, true, false},  {235, 9, false, false}, {235, 17, false, false},
      {200, 18, false, false},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) {
    Bytes datagram(c.length, 0);
    datagram[0] = c.kind;
    packets.push_back({c.to_server ? kClientPort : kServerPort,
                       c.to_server ? kServerPort : kClientPort, datagram});
  }
  const std::vector<Row> rows = Dissect(packets, {});
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    SCOPED_TRACE(std::to_string(cases[i].kind) + " of " + std::to_string(cases[i].length));
    EXPECT_EQ(row["qvnettrans.kind"], std::to_string(cases[i].kind));
    const std::string& expert = row["_ws.expert.message"];
    const bool flagged = expert.find(" bytes") != std::string::npos ||
                         expert.find("Unknown kind") != std::string::npos;
    EXPECT_EQ(flagged, !cases[i].ok) << expert;
  }
}

constexpr int64_t kUserA = 1001;
constexpr int64_t kUserB = 2002;
constexpr uint32_t kTokenA = 0x1001CAFEu;
constexpr uint32_t kTokenB = 0x2002BEEFu;

// Two users on one server port that is not the preference's: each checked
// with its own token, the direction from the conversation (both ends are
// 127.0.0.1, and the server's port lies below one client's and above the
// other's).
TEST_F(DissectorTest, ChecksEachUserWithItsOwnTokenOnAnyPort) {
  constexpr uint16_t kServer = 50500;
  constexpr uint16_t kA = 50123;
  constexpr uint16_t kB = 50900;
  struct Case {
    const char* what;
    Packet packet;
    const char* direction;
    const char* user;
    const char* both_tokens;   // status with both users' tokens
    const char* token_a_only;  // status with user A's token alone
  } cases[] = {
      {"A connects",
       {kA, kServer, Signed(234, 7, kTokenA, kUserA)},
       "to server",
       "1001",
       "good",
       "good"},
      {"server answers A with A's token",
       {kServer, kA, Signed(235, 7, kTokenA, kUserA)},
       "from server",
       "1001",
       "good",
       "good"},
      {"B connects",
       {kB, kServer, Signed(234, 9, kTokenB, kUserB)},
       "to server",
       "2002",
       "good",
       "unchecked"},
      {"server answers B with token 0",
       {kServer, kB, Signed(235, 9, 0, kUserB)},
       "from server",
       "2002",
       "good",
       "good"},
      {"A's data",
       {kA, kServer, Signed(237, 0, kTokenA, 55, {1, 2})},
       "to server",
       "1001",
       "good",
       "good"},
      {"B's data",
       {kB, kServer, Signed(237, 0, kTokenB, 55, {1, 2})},
       "to server",
       "2002",
       "good",
       "unchecked"},
      {"A's data signed with B's token",
       {kA, kServer, Signed(237, 1, kTokenB, 55, {1, 2})},
       "to server",
       "1001",
       "bad",
       "bad"},
      {"data to A with token 0",
       {kServer, kA, Signed(237, 0, 0, 55, {3})},
       "from server",
       "1001",
       "good",
       "good"},
      {"data to B with B's token",
       {kServer, kB, Signed(237, 0, kTokenB, 55, {3})},
       "from server",
       "2002",
       "good",
       "unchecked"},
      {"B's keep-alive with A's token",
       {kB, kServer, Signed(236, 1, kTokenA, kUserB)},
       "to server",
       "2002",
       "bad",
       "unchecked"},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) packets.push_back(c.packet);
  const std::string both =
      "qvnettrans.tokens:1001=" + Hex32(kTokenA) + " 2002=" + std::to_string(kTokenB);
  const std::string a_only = "qvnettrans.tokens:1001=" + Hex32(kTokenA);
  for (const std::string& tokens : {both, a_only}) {
    const std::vector<Row> rows = Dissect(packets, {tokens, "qvnettrans.port:0"});
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
      Row row = rows[i];
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.what) + " with " + tokens);
      EXPECT_EQ(row["qvnettrans.direction"], c.direction);
      EXPECT_EQ(row["qvnettrans.user"], c.user);
      const std::string status = tokens == both ? c.both_tokens : c.token_a_only;
      EXPECT_EQ(row["qvnettrans.signature.status"], status);
      if (status == "bad") {
        // The expected signature is the one the conversation's user would make.
        const uint32_t token = std::string(c.user) == "1001" ? kTokenA : kTokenB;
        const std::array<uint8_t, 4> expected = ExpectedSignature(c.packet.datagram, token);
        EXPECT_EQ(PlainHex(row["qvnettrans.signature.expected"]),
                  ToHex(Bytes(expected.begin(), expected.end())));
      }
    }
  }
}

// Away from a connect request, only a datagram signed with a known token (or
// token 0) is taken for the protocol, or one on the preference's port; once
// a client has shown itself, a zero byte from a socket to itself is taken for
// a client's wake-up.
TEST_F(DissectorTest, TellsTheProtocolFromOtherTraffic) {
  constexpr uint16_t kServer = 40000;
  constexpr uint16_t kA = 50123;
  const Bytes data_a = Signed(237, 5, kTokenA, 55, {1});
  const Bytes data_other = Signed(237, 5, 0x77777777u, 55, {1});
  struct Case {
    const char* what;
    Packet packet;
    bool decoded;
    const char* direction;
    const char* status;
  } cases[] = {
      {"a zero byte to itself before any client", {kA + 2, kA + 2, Bytes{0}}, false, "", ""},
      // The token tells the user too.
      {"mid-stream data with a known token", {kA, kServer, data_a}, true, "unknown", "good"},
      {"mid-stream data with an unknown token", {kA + 1, kServer, data_other}, false, "", ""},
      {"the same on the preference's port",
       {kA + 1, 5555, data_other},
       true,
       "to server",
       "unchecked"},
      {"the same from the preference's port",
       {5555, kA + 1, data_other},
       true,
       "from server",
       "unchecked"},
      {"a connect request starts a conversation",
       {kA + 2, kServer, Signed(234, 1, 9, 77)},
       true,
       "to server",
       "unchecked"},
      {"a wake-up, on a port of its own", {kA + 7, kA + 7, Bytes{0}}, true, "", ""},
      {"another byte to itself", {kA + 8, kA + 8, Bytes{1}}, false, "", ""},
      {"its conversation decodes whatever it carries",
       {kServer, kA + 2, Bytes(12, 0x61)},
       true,
       "from server",
       "unchecked"},
      {"noise of another conversation", {kServer, kA + 3, Bytes(12, 0x61)}, false, "", ""},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) packets.push_back(c.packet);
  const std::vector<Row> rows =
      Dissect(packets, {"qvnettrans.tokens:1001=" + Hex32(kTokenA), "qvnettrans.port:5555"});
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const bool wake_up = c.packet.datagram.size() == 1;
    if (wake_up) {
      EXPECT_EQ(row["qvnettrans.mark"], c.decoded ? "wake-up" : "");
      EXPECT_EQ(row["qvnettrans.kind"], "");
      continue;
    }
    EXPECT_EQ(!row["qvnettrans.kind"].empty(), c.decoded);
    EXPECT_EQ(row["qvnettrans.direction"], c.direction);
    EXPECT_EQ(row["qvnettrans.signature.status"], c.status);
  }
  EXPECT_EQ(rows[1].at("qvnettrans.user"), "1001");
}

// The marks of the Info column, on a conversation with everything in it.
TEST_F(DissectorTest, MarksCopiesResendsDuplicatesGapsAndUnansweredRequests) {
  constexpr uint16_t kServer = 41000;
  constexpr uint16_t kA = 50123;
  auto up = [](Bytes d) { return Packet{kA, kServer, std::move(d)}; };
  auto down = [](Bytes d) { return Packet{kServer, kA, std::move(d)}; };
  auto data = [](uint32_t n) { return Signed(237, n, kTokenA, 55, {static_cast<uint8_t>(n)}); };
  auto ask = [](uint32_t n) { return Signed(238, n, kTokenA, kUserA); };
  // A segmented send as a capture shows it: one packet with the copy of n - 1
  // and then n.
  auto pair = [&data](uint32_t n) {
    Bytes both = data(n - 1);
    const Bytes second = data(n);
    both.insert(both.end(), second.begin(), second.end());
    return both;
  };
  // Data numbered 5 whose payload holds what looks like the header of 6 at
  // more than half of it, signed with another user's token.
  Bytes lookalike = Signed(237, 6, kTokenB, 55, {6});
  lookalike.insert(lookalike.begin(), 3, 0);
  struct Case {
    Packet packet;
    const char* mark;
    const char* info;     // part of the Info column
    uint32_t mark_frame;  // 0: none
    size_t datagrams = 1;
  } cases[] = {
      /* 1 */ {up(Signed(234, 1, kTokenA, kUserA)), "", "Connect request", 0},
      /* 2 */ {down(Signed(235, 1, kTokenA, kUserA)), "", "Connect response", 0},
      /* 3 */ {up(data(0)), "", "Data seq=0 uid=55 len=1", 0},
      /* 4 */ {up(data(0)), "second copy", "[second copy of frame 3]", 3},
      /* 5 */ {up(data(1)), "", "Data seq=1", 0},
      /* 6 */ {up(data(1)), "second copy", "[second copy of frame 5]", 5},
      /* 7 */ {up(data(2)), "", "Data seq=2", 0},
      /* 8 */ {up(data(0)), "duplicate", "[duplicate of frame 3]", 3},
      /* 9 */ {down(data(0)), "", "Data seq=0", 0},
      /* 10 */ {down(data(4)), "gap", "[gap: 3 missing, 1..3]", 0},
      /* 11 */ {up(ask(1)), "", "Resend request seq=1 uid=1001", 0},
      /* 12 */ {up(ask(1)), "second copy", "[second copy of frame 11]", 11},
      /* 13 */ {up(ask(3)), "unanswered", "[unanswered]", 0},
      /* 14 */ {up(ask(3)), "second copy", "[second copy of frame 13]", 13},
      /* 15 */ {down(data(1)), "resent", "[resent, asked for in frame 11]", 11},
      /* 16 */ {down(data(2)), "out of order", "[out of order]", 0},
      /* 17 */ {down(data(4)), "duplicate", "[duplicate of frame 10]", 10},
      /* 18 */ {down(ask(1)), "", "Resend request seq=1", 0},
      /* 19 */ {up(data(1)), "resent", "[resent, asked for in frame 18]", 18},
      /* 20 */ {up(data(3)), "", "Data seq=3", 0},
      /* 21 */
      {up(pair(4)), "second copy", "Data seq=3 uid=55 len=1 [second copy of frame 20]; Data seq=4",
       20, 2},
      /* 22 */ {up(data(4)), "second copy", "[second copy of frame 21]", 21},
      /* 23 */ {up(Signed(237, 5, kTokenA, 55, lookalike)), "", "Data seq=5 uid=55 len=27", 0},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) packets.push_back(c.packet);
  const std::vector<Row> rows =
      Dissect(packets, {"qvnettrans.tokens:1001=" + Hex32(kTokenA), "qvnettrans.port:0"});
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    const Case& c = cases[i];
    SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + row["_ws.col.Info"]);
    EXPECT_EQ(row["qvnettrans.mark"], c.mark);
    EXPECT_NE(row["_ws.col.Info"].find(c.info), std::string::npos);
    EXPECT_EQ(row["qvnettrans.mark.frame"], c.mark_frame ? std::to_string(c.mark_frame) : "");
    EXPECT_EQ(row["qvnettrans.gap.missing"], std::string(c.mark) == "gap" ? "3" : "");
    EXPECT_EQ(row["qvnettrans.segment"], c.datagrams == 2 ? "1,2" : "");
    EXPECT_EQ(Values(row["qvnettrans.signature.status"]),
              std::vector<std::string>(c.datagrams, "good"));
  }
}

// Without tokens nothing but the shape of the bytes tells a segmented pair
// from a datagram whose payload happens to hold a header: only a packet to
// the server, starting with the copy of the newest number, whose halves are
// both data datagrams a client sends and the second the successor (or a
// byte-identical copy), is split. (Once any payload holding 237, 0 and the
// next number past its middle was split, the server's too.)
TEST_F(DissectorTest, SplitsOnlyWhatCanBeAClientsSegmentedPair) {
  constexpr uint16_t kServer = 41000;
  constexpr uint16_t kA = 50123;
  auto up = [](Bytes d) { return Packet{kA, kServer, std::move(d)}; };
  auto down = [](Bytes d) { return Packet{kServer, kA, std::move(d)}; };
  auto data = [](uint32_t n, Bytes payload = {7, 7, 7}) {
    return Signed(237, n, kTokenA, 55, std::move(payload));
  };
  auto join = [](Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  // A payload that ends with a well-formed data datagram numbered n.
  auto holding = [&data](uint32_t n) {
    Bytes payload(30, 0x11);
    const Bytes inner = data(n);
    payload.insert(payload.end(), inner.begin(), inner.end());
    return payload;
  };
  const Bytes three = data(3);
  const Bytes header_only(three.begin(), three.begin() + 23);
  struct Case {
    const char* name;
    Packet packet;
    size_t datagrams;
  } cases[] = {
      {"connect request", up(Signed(234, 1, kTokenA, kUserA)), 1},
      {"connect response", down(Signed(235, 1, kTokenA, kUserA)), 1},
      {"data 0", up(data(0)), 1},
      {"the copy of 0 and 1 in one send", up(join(data(0), data(1))), 2},
      {"data 2 holding what looks like 3", up(data(2, holding(3))), 1},
      {"the copy of 2 and a second half without payload",
       up(join(data(2, holding(9)), header_only)), 1},
      {"the copy of 2 and a second half longer than the first",
       up(join(data(2), data(3, Bytes(9, 1)))), 1},
      {"the copy of 2 and its copy", up(join(data(2), data(2))), 2},
      {"the server's data holding what looks like its successor", down(data(0, holding(1))), 1},
      {"the server's 1 and 2 back to back", down(join(data(1), data(2))), 1},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) packets.push_back(c.packet);
  const std::vector<Row> rows = Dissect(packets, {"qvnettrans.port:0"});
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    SCOPED_TRACE(std::string(cases[i].name) + ": " + row["_ws.col.Info"]);
    EXPECT_EQ(row["qvnettrans.segment"], cases[i].datagrams == 2 ? "1,2" : "");
    EXPECT_EQ(Values(row["qvnettrans.kind"]).size(), cases[i].datagrams);
  }
}

// A real run: qvnt_demo (the reference server in relay mode with its lossy
// link, and the two voice hosts) captured on the loopback interface by
// dumpcap, which needs root or the capture capability.
class DemoCaptureTest : public DissectorTest {
 protected:
  // Captures a short demo run; false (the test is skipped) where this
  // machine does not let dumpcap capture.
  bool CaptureDemo() {
    const std::wstring dumpcap_output = folder_ / L"dumpcap.txt";
    qvtools::ChildProcess dumpcap;
    std::string error;
    capture_ = Narrow(folder_ / L"demo.pcapng");
    if (!dumpcap.Start(QVNT_DUMPCAP, {"-i", "lo", "-f", "udp", "-w", capture_},
                       Narrow(dumpcap_output), &error)) {
      skip_reason_ = "dumpcap does not start: " + error;
      return false;
    }
    // dumpcap names its file once it captures.
    std::string said;
    int exit_code = 0;
    for (int i = 0; i < 400 && said.find("File:") == std::string::npos; ++i) {
      if (dumpcap.Wait(0, &exit_code)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ReadFileBytes(dumpcap_output, &said);
    }
    if (said.find("File:") == std::string::npos) {
      skip_reason_ = "dumpcap cannot capture on lo here: " + said;
      return false;
    }

    const fs::path demo = fs::path(qvutil::GetProcessFolder()) / "qvnt_demo";
    const ChildResult run = RunChild(demo.wstring(),
                                     {"--seconds", "2", "--interval-ms", "5", "--no-progress",
                                      "--folder", Narrow(folder_ / L"demo")},
                                     180000);
    // What is still on its way through the loopback interface is captured
    // before dumpcap ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(static_cast<pid_t>(dumpcap.ProcessId()), SIGINT);
    EXPECT_TRUE(dumpcap.Wait(30000, &exit_code));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string marker = "relay mode on 127.0.0.1:";
    const size_t at = run.output.find(marker);
    EXPECT_NE(at, std::string::npos) << run.output;
    if (at == std::string::npos) return false;
    server_port_ = std::to_string(std::stoul(run.output.substr(at + marker.size())));
    return true;
  }

  // The rows of the demo's conversations with the server.
  std::vector<Row> ServerRows(const std::vector<Row>& rows) const {
    std::vector<Row> out;
    for (const Row& row : rows) {
      if (row.at("udp.srcport") == server_port_ || row.at("udp.dstport") == server_port_) {
        out.push_back(row);
      }
    }
    return out;
  }

  std::string capture_;
  std::string server_port_;
  std::string skip_reason_;
};

// Whether the client sends its copy and the next datagram in one segmented
// send here.
bool SegmentedSendsOffered() {
  SocketLibraryScope library;
  const qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  if (socket == qvplatform::kInvalidSocket) return false;
  const bool offered = qvplatform::SegmentationOffered(socket);
  qvplatform::CloseSocket(socket);
  return offered;
}

TEST_F(DemoCaptureTest, DecodesEveryDatagramOfARealRunOnItsRandomPort) {
  if (!CaptureDemo()) GTEST_SKIP() << skip_reason_;
  const std::string both_users = "qvnettrans.tokens:1001=0x1001CAFE,2002=0x2002BEEF";
  // No port preference: the conversations are found by their content.
  const std::vector<Row> all = DissectFile(capture_, {both_users, "qvnettrans.port:0"});
  const std::vector<Row> rows = ServerRows(all);
  ASSERT_GT(rows.size(), 200u);

  // A frame may hold two datagrams (a segmented send): each field then has
  // a value for each, and a mark for each datagram that has one.
  std::set<std::string> client_ports, users;
  std::map<std::string, int> marks;
  std::map<std::string, const Row*> by_frame;
  int segmented = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("frame " + row.at("frame.number") + ": " + row.at("_ws.col.Info"));
    by_frame[row.at("frame.number")] = &row;
    const bool to_server = row.at("udp.dstport") == server_port_;
    client_ports.insert(row.at(to_server ? "udp.srcport" : "udp.dstport"));
    const size_t datagrams = Values(row.at("qvnettrans.kind")).size();
    EXPECT_GE(datagrams, 1u);
    if (datagrams == 0) continue;
    if (datagrams == 2) {
      ++segmented;
      EXPECT_TRUE(to_server);
      EXPECT_EQ(row.at("qvnettrans.segment"), "1,2");
      const std::vector<std::string> numbers = Values(row.at("qvnettrans.number"));
      ASSERT_EQ(numbers.size(), 2u);
      EXPECT_EQ(std::stoul(numbers[1]), std::stoul(numbers[0]) + 1);
    }
    EXPECT_EQ(Values(row.at("qvnettrans.direction")),
              std::vector<std::string>(datagrams, to_server ? "to server" : "from server"));
    EXPECT_EQ(Values(row.at("qvnettrans.signature.status")),
              std::vector<std::string>(datagrams, "good"));
    for (const std::string& user : Values(row.at("qvnettrans.user"))) users.insert(user);
    for (const std::string& mark : Values(row.at("qvnettrans.mark"))) ++marks[mark];
    EXPECT_EQ(row.at("qvnettrans.mark").find("wake-up"), std::string::npos);
  }
  EXPECT_EQ(users, (std::set<std::string>{"1001", "2002"}));
  // Every data datagram of the sender but its last goes out twice, where the
  // system offers segmentation offload mostly in one packet with the next.
  EXPECT_GT(marks["second copy"], 90);
  if (SegmentedSendsOffered()) {
    EXPECT_GT(segmented, 45);  // most copies
  } else {
    EXPECT_EQ(segmented, 0);
  }
  // The link lost some of what the server relayed: the receiver saw gaps and
  // asked, and the answers came (the server's lossy link loses answers too).
  EXPECT_GT(marks["gap"], 0);
  EXPECT_GT(marks["resent"], 0);

  // Each resend mark points at the request it answers: a number of the frame,
  // asked for the other way. (Of the marks, those that refer to a frame line
  // up with the frames referred to.)
  for (const Row& row : rows) {
    std::vector<std::string> referring;
    for (const std::string& mark : Values(row.at("qvnettrans.mark"))) {
      if (mark == "second copy" || mark == "duplicate" || mark == "resent")
        referring.push_back(mark);
    }
    const std::vector<std::string> frames = Values(row.at("qvnettrans.mark.frame"));
    const std::vector<std::string> numbers = Values(row.at("qvnettrans.number"));
    SCOPED_TRACE("frame " + row.at("frame.number") + ": " + row.at("_ws.col.Info"));
    ASSERT_EQ(referring.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      if (referring[i] != "resent") continue;
      ASSERT_EQ(by_frame.count(frames[i]), 1u);
      const Row& request = *by_frame[frames[i]];
      EXPECT_EQ(request.at("qvnettrans.kind"), "238");
      EXPECT_NE(std::find(numbers.begin(), numbers.end(), request.at("qvnettrans.number")),
                numbers.end());
      EXPECT_EQ(request.at("udp.srcport"), row.at("udp.dstport"));
    }
  }

  // The clients' wake-ups: a zero byte from a wake-up socket of their own to
  // itself, in a conversation apart from the server's, at each connect and
  // disconnect (other programs on the machine may add theirs).
  int wake_ups = 0;
  for (const Row& row : all) {
    if (row.at("qvnettrans.mark") != "wake-up") continue;
    SCOPED_TRACE("frame " + row.at("frame.number") + ": " + row.at("_ws.col.Info"));
    EXPECT_EQ(row.at("udp.srcport"), row.at("udp.dstport"));
    EXPECT_EQ(client_ports.count(row.at("udp.srcport")), 0u);
    EXPECT_NE(row.at("udp.srcport"), server_port_);
    ++wake_ups;
  }
  EXPECT_GE(wake_ups, 4);  // two hosts

  // With one user's token alone, the other user's datagrams are unchecked,
  // never bad.
  for (const Row& row : ServerRows(
           DissectFile(capture_, {"qvnettrans.tokens:1001=0x1001CAFE", "qvnettrans.port:0"}))) {
    SCOPED_TRACE("frame " + row.at("frame.number") + ": " + row.at("_ws.col.Info"));
    const std::vector<std::string> datagram_users = Values(row.at("qvnettrans.user"));
    const std::vector<std::string> statuses = Values(row.at("qvnettrans.signature.status"));
    ASSERT_EQ(statuses.size(), datagram_users.size());
    for (size_t i = 0; i < statuses.size(); ++i)
      EXPECT_EQ(statuses[i], datagram_users[i] == "1001" ? "good" : "unchecked");
  }
}

}  // namespace
}  // namespace qvtest
