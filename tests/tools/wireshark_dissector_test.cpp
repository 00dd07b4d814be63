// The Wireshark dissector tools/wireshark/qvnettrans.lua, run by tshark over
// a capture of the golden datagrams of docs/vectors.json: every field, the
// signature verdicts, and the port preference.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wire.h"
#include "tests/support/wire_vectors.h"

namespace qvtest {
namespace {

// Fixed ends of every capture: PacketOf sends client-to-server vectors from kClientPort to
// kServerPort and all other vectors the opposite way, so the server port marks the direction the
// dissector reports.
constexpr uint16_t kServerPort = 47000;
constexpr uint16_t kClientPort = 50123;

// One UDP datagram of the capture.
struct Packet {
  // Ports are held in host order; PutBE16 writes them big-endian into the UDP header.
  uint16_t source_port;
  uint16_t destination_port;
  Bytes datagram;
};

// Appends the high byte and then the low byte, as network order needs; for example 47000 (0xB798)
// gives B7 98.
void PutBE16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// Appends the low byte first, matching the little-endian magic chosen for the pcap headers; for
// example 101 gives 65 00 00 00.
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
  // Each record gets the next whole second, so the time stamps rise in capture order.
  uint32_t second = 1700000000;
  for (const Packet& p : packets) {
    // UDP length counts its own 8-byte header, and the IP total length adds a 20-byte header with
    // no options; a 24-byte datagram gives 32 and 52.
    const uint16_t udp_length = static_cast<uint16_t>(8 + p.datagram.size());
    const uint16_t ip_length = static_cast<uint16_t>(20 + udp_length);
    std::string ip;
    ip += std::string("\x45\x00", 2);
    PutBE16(ip, ip_length);
    ip += std::string("\x00\x00\x00\x00\x40\x11", 6);  // id, fragment, TTL 64, UDP
    // Header checksum over the 20 bytes with the checksum field zero.
    const std::string addresses("\x7F\x00\x00\x01\x7F\x00\x00\x01", 8);
    // At this point ip holds only the first ten header bytes, so the checksum is taken over a copy
    // with a zero checksum field and the addresses appended.
    std::string header = ip + std::string("\x00\x00", 2) + addresses;
    uint32_t sum = 0;
    // Sums big-endian 16-bit words; the header is 20 bytes, so i + 1 always stays in range.
    for (size_t i = 0; i < header.size(); i += 2) {
      sum += (static_cast<uint8_t>(header[i]) << 8) | static_cast<uint8_t>(header[i + 1]);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    PutBE16(ip, static_cast<uint16_t>(~sum));
    ip += addresses;
    PutBE16(ip, p.source_port);
    PutBE16(ip, p.destination_port);
    PutBE16(ip, udp_length);
    // In UDP over IPv4, a zero checksum means that none was computed, so there is no checksum to
    // verify.
    PutBE16(ip, 0);  // no UDP checksum
    ip.append(p.datagram.begin(), p.datagram.end());

    // Record header: seconds, microseconds, captured length and original length, both equal since
    // nothing is cut.
    PutLE32(out, second++);
    PutLE32(out, 0);
    PutLE32(out, static_cast<uint32_t>(ip.size()));
    PutLE32(out, static_cast<uint32_t>(ip.size()));
    out += ip;
  }
  return out;
}

Packet PacketOf(const WireVector& v) {
  // Direction is matched as an exact string, and any other value is sent from server to client.
  const bool to_server = v.direction == "client to server";
  return {to_server ? kClientPort : kServerPort, to_server ? kServerPort : kClientPort, v.datagram};
}

// Order matters: Dissect asks tshark for these columns in this order after frame.number and maps
// cell i + 1 back to kFields[i].
const char* const kFields[] = {
    "qvnettrans.kind",
    "qvnettrans.reserved",
    "qvnettrans.number",
    "qvnettrans.signature",
    "qvnettrans.signature.status",
    "qvnettrans.signature.token",
    "qvnettrans.signature.expected",
    "qvnettrans.uid",
    "qvnettrans.hdrword",
    "qvnettrans.hdrbyte",
    "qvnettrans.payload",
    "qvnettrans.payload.length",
    "qvnettrans.direction",
    "_ws.expert.message",
};

using Row = std::map<std::string, std::string>;

class DissectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = LoadWireVectors(WireVectorsPath());
    // The child gets a home of its own, so that no personal preference or
    // installed copy of the plug-in changes what it shows.
    const char* home = std::getenv("HOME");
    // had_home_ tells an unset HOME apart from an empty one, so TearDown can give back whichever
    // there was.
    saved_home_ = home ? home : "";
    had_home_ = home != nullptr;
    SetEnvironmentVariableForTest("HOME", Narrow(home_.path()).c_str());
  }
  void TearDown() override {
    // Gives back the saved value, or passes nullptr when HOME was unset before SetUp.
    SetEnvironmentVariableForTest("HOME", had_home_ ? saved_home_.c_str() : nullptr);
  }

  // Writes the packets to a capture, runs tshark with the dissector and the
  // given preferences, and returns one row of fields per frame.
  std::vector<Row> Dissect(const std::vector<Packet>& packets,
                           const std::vector<std::string>& preferences) {
    // folder_ belongs to the fixture, so each test writes its own capture.
    const std::wstring capture = folder_ / L"capture.pcap";
    EXPECT_TRUE(WriteFileBytes(capture, PcapOf(packets)));
    // -X lua_script loads the dissector, -n turns off name resolution, and -T fields with
    // separator=| prints one line per frame that starts with frame.number.
    std::vector<std::string> args = {"-X",          std::string("lua_script:") + QVNT_DISSECTOR,
                                     "-r",          Narrow(capture),
                                     "-n",          "-T",
                                     "fields",      "-E",
                                     "separator=|", "-e",
                                     "frame.number"};
    for (const char* field : kFields) {
      args.push_back("-e");
      args.push_back(field);
    }
    for (const std::string& preference : preferences) {
      args.push_back("-o");
      args.push_back(preference);
    }
    const ChildResult result = RunChild(Widen(QVNT_TSHARK), args, 120000);
    // These are EXPECTs, so a failed run still returns whatever rows were parsed; callers then
    // ASSERT on the row count.
    EXPECT_TRUE(result.started) << "tshark did not start (" << QVNT_TSHARK
                                << "); scripts/install-deps.sh installs it";
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::vector<Row> rows;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
      // Frame lines start with a frame number of 1 or more, so lines that start with anything else
      // are skipped.
      if (line.empty() || line[0] < '1' || line[0] > '9') continue;  // tshark's own notes
      std::vector<std::string> cells;
      std::istringstream cut(line);
      std::string cell;
      while (std::getline(cut, cell, '|')) cells.push_back(cell);
      // Pads the missing cells with empty strings, so a field tshark did not print reads as "".
      cells.resize(1 + std::size(kFields));
      Row row;
      for (size_t i = 0; i < std::size(kFields); ++i) row[kFields[i]] = cells[i + 1];
      rows.push_back(row);
    }
    // One row per packet, in capture order, lets the tests pair rows[i] with vectors_[i] or
    // cases[i].
    EXPECT_EQ(rows.size(), packets.size()) << result.output;
    return rows;
  }

  static std::wstring Widen(const std::string& ascii) {
    // Copies each char into one wchar_t, which keeps the text only when it is ASCII.
    return std::wstring(ascii.begin(), ascii.end());
  }

  // Every token of the vectors, for the tokens preference.
  std::string AllTokens() const {
    std::string list;
    // Tokens 1 and 20 give "qvnettrans.tokens:1,20" in decimal, while
    // MarksDamagedHeadersAndOnlyThose passes its token in Hex32 form.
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

// Byte fields print as hex, with or without separators by tshark version.
std::string PlainHex(std::string text) {
  // Drops every ':' so that "de:ad:be:ef" and "deadbeef" compare equal.
  std::string out;
  for (char c : text) {
    if (c != ':') out += c;
  }
  return out;
}

std::string Hex32(uint32_t value) {
  // Writes "0x" and eight lowercase hex digits, so 255 gives "0x000000ff"; 16 bytes hold those 10
  // characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

TEST_F(DissectorTest, DecodesEveryFieldOfEveryKindAndAcceptsGoodSignatures) {
  std::vector<Packet> packets;
  for (const WireVector& v : vectors_) packets.push_back(PacketOf(v));
  // With every token configured, each vector's signature must verify, so status is good and
  // expected stays empty.
  const std::vector<Row> rows = Dissect(packets, {AllTokens()});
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
    // Only kind 237 carries the header word, header byte and payload fields; other kinds must
    // leave them empty.
    if (v.kind == 237) {
      EXPECT_EQ(row["qvnettrans.hdrword"], std::to_string(v.hdr_word));
      EXPECT_EQ(row["qvnettrans.hdrbyte"], std::to_string(v.hdr_byte));
      EXPECT_EQ(PlainHex(row["qvnettrans.payload"]), ToHex(v.payload));
      EXPECT_EQ(row["qvnettrans.payload.length"], std::to_string(v.payload.size()));
    } else {
      EXPECT_EQ(row["qvnettrans.hdrword"], "");
      EXPECT_EQ(row["qvnettrans.payload"], "");
    }
    EXPECT_EQ(row["_ws.expert.message"], "");
  }
}

TEST_F(DissectorTest, SignaturesAreUncheckedWithoutTokens) {
  std::vector<Packet> packets;
  for (const WireVector& v : vectors_) packets.push_back(PacketOf(v));
  for (Row& row : Dissect(packets, {})) {
    // With no tokens set, nothing is verified, and an unverified signature raises no expert
    // message.
    EXPECT_EQ(row["qvnettrans.signature.status"], "unchecked");
    EXPECT_EQ(row["_ws.expert.message"], "");
  }
}

// A table of changes to a good datagram and the verdict each must get.
TEST_F(DissectorTest, MarksDamagedHeadersAndOnlyThose) {
  // Keeps the last matching vector; the cases flip byte 23, so it needs at least 24 bytes.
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
    Packet p = PacketOf(*data);
    // XOR with 0x5A is never zero, so the chosen byte always changes.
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
      // The expected value is computed over the damaged datagram with the same token, so the
      // dissector must report the signature that the altered header would need.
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
      {234, 18, true, true},  {234, 17, true, false}, {236, 19, true, false},
      {237, 22, true, false}, {237, 24, true, true},  {238, 10, false, true},
      {238, 10, true, false}, {235, 9, false, false}, {200, 18, false, false},
  };
  std::vector<Packet> packets;
  for (const Case& c : cases) {
    // Datagrams are all zero apart from the kind byte, so only kind, length and direction decide
    // the verdict; for example 238 of 10 passes from the server but is flagged toward it.
    Bytes datagram(c.length, 0);
    datagram[0] = c.kind;
    packets.push_back({c.to_server ? kClientPort : kServerPort,
                       c.to_server ? kServerPort : kClientPort, datagram});
  }
  // No tokens are set, so as the unchecked-signature test shows, good signatures add no expert
  // message here.
  const std::vector<Row> rows = Dissect(packets, {});
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = rows[i];
    SCOPED_TRACE(std::to_string(cases[i].kind) + " of " + std::to_string(cases[i].length));
    // Kind must decode even when the length is flagged.
    EXPECT_EQ(row["qvnettrans.kind"], std::to_string(cases[i].kind));
    EXPECT_EQ(row["_ws.expert.message"].empty(), cases[i].ok) << row["_ws.expert.message"];
  }
}

TEST_F(DissectorTest, FollowsThePortPreference) {
  const WireVector& v = vectors_.front();
  Packet on_default = PacketOf(v);
  Packet elsewhere = on_default;
  // Only the second packet goes to the port that the preference names; the first keeps
  // kServerPort.
  elsewhere.destination_port = 5555;
  const std::vector<Row> rows = Dissect({on_default, elsewhere}, {"qvnettrans.port:5555"});
  ASSERT_EQ(rows.size(), 2u);
  Row first = rows[0];
  Row second = rows[1];
  // Once the port moves to 5555, a packet to the old server port is not dissected and its kind
  // reads empty, while direction follows the new server port.
  EXPECT_EQ(first["qvnettrans.kind"], "");
  EXPECT_EQ(second["qvnettrans.kind"], std::to_string(v.kind));
  EXPECT_EQ(second["qvnettrans.direction"], "to server");
}

}  // namespace
}  // namespace qvtest
