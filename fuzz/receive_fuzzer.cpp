// Fuzzes the client's handling of the server's datagrams after the
// handshake. One client per process connects to a server socket on
// 127.0.0.1 and sends 20 data datagrams (numbers 0..19, the last 16 held for
// resends); each input then plays a sequence of datagrams through the
// receive path on this thread (client/testing/seams.h), from the server or from a
// foreign socket. Checks, besides the sanitizers:
//   - every payload handed over lies within the client's receive buffer (or
//     the buffer a datagram far ahead waits in), with dataLen <= 1005, and
//     holds the datagram's bytes;
//   - the receive path allocates nothing;
//   - the notifications and the datagrams sent to the server (resend
//     requests, answers to the server's resend requests) are those of a
//     small model of the receive rules below;
//   - an input whose first byte is 0xA5 instead plays a real stream of data
//     with one or two stray datagrams among it (any numbers, anywhere, also
//     before the first real one), through the model and the client alike,
//     and the model must lose at most 2 real frames in a row, none after the
//     strays' next two real frames.
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "client/testing/seams.h"
#include "fuzz/fuzz_input.h"
#include "platform/udp_socket.h"
#include "protocol/datagram.h"
#include "protocol/wire_format.h"
#include "util/byte_order.h"

namespace {

using namespace qvnet;

constexpr int kMaxRecords = 48;
constexpr uint32_t kMaxRawLength = 1100;
constexpr uint32_t kJumpThreshold = 3000;
constexpr uint32_t kWindow = 16;
constexpr uint32_t kSentCount = 20;  // numbers 0..19 sent; 4..19 held
constexpr uint32_t kHostValue0 = 0xAAAA0001u;
constexpr uint32_t kHostValue1 = 0xBBBB0002u;
constexpr uint32_t kAskedHistory = 512;  // numbers asked for that the client remembers

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "receive path: %s\n", what);
  std::abort();
}

// Allocations counted while the receive path runs.
bool g_counting = false;
size_t g_allocations = 0;
void OnMalloc(const volatile void*, size_t) {
  if (g_counting) ++g_allocations;
}
void OnFree(const volatile void*) {}

struct Notification {
  int32_t code;
  uint32_t number;
  uint32_t hdrWord;
  uint32_t dataLen;
  uint8_t payload[kMaxPayload];
};

struct Sent {  // a datagram the server socket received
  uint8_t kind;
  uint32_t number;
  uint32_t length;
  bool operator==(const Sent& o) const {
    return kind == o.kind && number == o.number && length == o.length;
  }
};

std::vector<Notification> g_seen;
const uint8_t* g_receiveBuffer = nullptr;
const uint8_t* g_heldBuffer = nullptr;
uint32_t g_bufferSize = 0;

bool Within(const uint8_t* data, uint32_t length, const uint8_t* buffer) {
  return data >= buffer + kPayloadOffset && data + length <= buffer + g_bufferSize;
}

int32_t QVNT_STDCALL OnNotify(int32_t source, int32_t code, NetTransPacket* packet,
                              uint32_t number) {
  if (source != 1 || packet == nullptr) Fail("source or record");
  if (packet->hostValue0 != kHostValue0 || packet->hostValue1 != kHostValue1) Fail("host values");
  if (g_seen.size() == g_seen.capacity()) Fail("more notifications than the model allows");
  Notification n{code, number, packet->hdrWord, packet->dataLen, {}};
  if (code == VOICE_NOTIFY_DATA) {
    if (packet->dataLen > kMaxPayload) Fail("dataLen above 1005");
    if (!Within(packet->data, packet->dataLen, g_receiveBuffer) &&
        !Within(packet->data, packet->dataLen, g_heldBuffer)) {
      Fail("payload outside the receive buffers");
    }
    std::memcpy(n.payload, packet->data, packet->dataLen);
  }
  g_seen.push_back(n);
  return 0;
}

struct Fixture {
  INetTransCOM* client = nullptr;
  qvplatform::SocketHandle server;
  qvplatform::SocketHandle foreign;
  qvplatform::Ipv4Endpoint serverEndpoint;
  qvplatform::Ipv4Endpoint foreignEndpoint;

  static qvplatform::SocketHandle Open(qvplatform::Ipv4Endpoint* endpoint) {
    qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
    qvplatform::Ipv4Endpoint local;
    local.address_be = qvplatform::LoopbackAddress();
    if (socket == qvplatform::kInvalidSocket || !qvplatform::Bind(socket, local) ||
        !qvplatform::GetLocalEndpoint(socket, endpoint)) {
      Fail("cannot open a socket");
    }
    return socket;
  }

  Fixture() {
    qvplatform::InitSocketLibrary();
    __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
    g_seen.reserve(8);
    server = Open(&serverEndpoint);
    foreign = Open(&foreignEndpoint);
    if (CreateClient(&client, &OnNotify) != 0) Fail("no client");
    client->SetUserInfo(kHostValue0, kHostValue1, 7, 0, 0x1234);
    testing::ReceiveBuffers(client, &g_receiveBuffer, &g_heldBuffer, &g_bufferSize);

    // Answer the handshake from a thread of our own while it runs here.
    bool answered = false;
    std::thread responder([&] {
      for (int i = 0; i < 200 && !answered; ++i) {
        bool readable = false;
        if (qvplatform::WaitReadable(server, 20, &readable) <= 0 || !readable) continue;
        uint8_t request[64];
        const auto got = qvplatform::ReceiveFrom(server, request, sizeof request);
        if (got.status != qvplatform::ReceiveStatus::kOk) continue;
        uint8_t response[kControlLength] = {};
        qvutil::StoreLE64(response + kUidOffset, 7);
        WriteSignedHeader(response, VOICE_MAGIC_RESPONSE, 0, 0);
        qvplatform::SendTo(server, got.from, response, kControlLength);
        answered = true;
      }
    });
    const int32_t connected =
        testing::ConnectWithoutThreads(client, serverEndpoint.address_be, serverEndpoint.port_be);
    responder.join();
    if (connected != 1) Fail("no connection");

    for (uint32_t n = 0; n < kSentCount; ++n) {
      std::vector<uint8_t> payload(1 + n, static_cast<uint8_t>(n));
      NetTransPacket packet = {};
      packet.data = payload.data();
      packet.dataLen = static_cast<uint32_t>(payload.size());
      if (client->Send(&packet) != 0) Fail("Send refused");
    }
    DrainServer();
  }

  std::vector<Sent> DrainServer() {
    std::vector<Sent> got;
    for (;;) {
      bool readable = false;
      if (qvplatform::WaitReadable(server, 0, &readable) <= 0 || !readable) return got;
      uint8_t buffer[2048];
      const auto r = qvplatform::ReceiveFrom(server, buffer, sizeof buffer);
      if (r.status != qvplatform::ReceiveStatus::kOk || r.length < 10) continue;
      got.push_back(Sent{buffer[kKindOffset], qvutil::LoadLE32(buffer + kNumberOffset),
                         static_cast<uint32_t>(r.length)});
      if (buffer[kKindOffset] == VOICE_MAGIC_DATA) {
        const uint32_t n = qvutil::LoadLE32(buffer + kNumberOffset);
        if (static_cast<uint32_t>(r.length) != kDataHeaderLength + 1 + n ||
            buffer[kPayloadOffset] != static_cast<uint8_t>(n)) {
          Fail("a resent datagram is not the one first sent");
        }
      }
    }
  }
};

bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// The receive rules.
struct Model {
  bool valid = false;
  uint32_t highest = 0;
  uint32_t seen = 0;  // bit i: highest - i has arrived
  // The highest is backed: highest - 1 arrived, or two of highest - 15 ..
  // highest - 2.
  bool Backed() const {
    if ((seen >> 1) & 1) return true;
    int count = 0;
    for (int i = 2; i < 16; ++i) count += (seen >> i) & 1;
    return count >= 2;
  }
  bool held = false;
  bool heldAhead = false;
  uint32_t patience = 0;
  uint32_t heldNumber = 0;
  std::vector<uint8_t> heldBytes;
  std::vector<uint32_t> asked;  // the last kAskedHistory numbers asked for

  std::vector<Notification> notes;
  std::vector<Sent> sent;

  void Data(const std::vector<uint8_t>& d) {
    Notification n{VOICE_NOTIFY_DATA,
                   qvutil::LoadLE32(d.data() + kNumberOffset),
                   qvutil::LoadLE32(d.data() + kHdrWordOffset),
                   static_cast<uint32_t>(d.size()) - kDataHeaderLength,
                   {}};
    std::memcpy(n.payload, d.data() + kPayloadOffset, n.dataLen);
    notes.push_back(n);
  }

  void Receive(const std::vector<uint8_t>& d, bool fromServer) {
    if (!fromServer || d.size() < kMinDatagram || d.size() > kMaxDatagram) return;
    const uint32_t s = qvutil::LoadLE32(d.data() + kNumberOffset);
    if (d[kKindOffset] == VOICE_MAGIC_RESEND) {
      const uint32_t slot = s % 16;
      const uint32_t inSlot = slot >= kSentCount - 16 ? slot : slot + 16;
      if (inSlot == s) sent.push_back(Sent{VOICE_MAGIC_DATA, s, kDataHeaderLength + 1 + s});
      notes.push_back(Notification{VOICE_NOTIFY_RESENT, inSlot, s, 0, {}});
      return;
    }
    if (d[kKindOffset] != VOICE_MAGIC_DATA || d.size() < kDataHeaderLength) return;
    const bool late = valid && static_cast<int32_t>(highest - s) >= static_cast<int32_t>(kWindow);
    bool wasAsked = false;
    for (uint32_t a : asked) wasAsked = wasAsked || a == s;
    const bool farAhead = valid && After(s, highest) && s - highest > kJumpThreshold;
    // An answer to our own request is trusted as one only below a backed
    // highest number.
    const bool farBehind = late && !(wasAsked && Backed());
    const bool near = !late && !farAhead;
    if (held) {
      if (s == heldNumber) return;  // a copy of the candidate
      // A candidate behind is confirmed by its successor wherever that lies.
      if (s == heldNumber + 1 && (!near || !heldAhead)) {
        held = false;
        highest = s;
        seen = 3;
        asked.clear();  // numbers asked for under the old numbering
        Data(heldBytes);
        Data(d);
        return;
      }
      if (near && patience > 0) {
        --patience;  // a candidate far behind lets one datagram pass
      } else {
        held = false;
        if (!heldAhead) {
          notes.push_back(Notification{VOICE_NOTIFY_LATE, highest, heldNumber, 0, {}});
        }
      }
    }
    if (farAhead || farBehind) {
      held = true;
      heldAhead = farAhead;
      patience = farAhead ? 0 : 1;
      heldNumber = s;
      heldBytes = d;
      return;
    }
    if (late) {
      notes.push_back(Notification{VOICE_NOTIFY_LATE, highest, s, 0, {}});
      return;
    }
    Data(d);
    if (valid && After(s, highest + 1)) {
      uint32_t start = highest + 1;
      if (After(s - (kWindow - 1), start)) start = s - (kWindow - 1);
      notes.push_back(Notification{VOICE_NOTIFY_GAP, highest, s, 0, {}});
      for (uint32_t m = start; m != s; ++m) {
        if (asked.size() == kAskedHistory) asked.erase(asked.begin());
        asked.push_back(m);
        sent.push_back(Sent{VOICE_MAGIC_RESEND, m, kControlLength});
        sent.push_back(Sent{VOICE_MAGIC_RESEND, m, kControlLength});
      }
    }
    if (!valid) {
      seen = 1;
      highest = s;
    } else if (After(s, highest)) {
      seen = s - highest < 32 ? (seen << (s - highest)) | 1 : 1;
      highest = s;
    } else if (highest - s < 32) {
      seen |= 1u << (highest - s);
    }
    valid = true;
  }
};

bool SameNotification(const Notification& a, const Notification& b) {
  if (a.code != b.code || a.number != b.number || a.hdrWord != b.hdrWord) return false;
  if (a.code != VOICE_NOTIFY_DATA) return true;
  return a.dataLen == b.dataLen && std::memcmp(a.payload, b.payload, a.dataLen) == 0;
}

// Plays one datagram through the model and the client and compares them.
void Play(Fixture& fixture, Model& model, const std::vector<uint8_t>& d, bool foreign) {
  const qvplatform::Ipv4Endpoint& from = foreign ? fixture.foreignEndpoint : fixture.serverEndpoint;
  g_seen.clear();
  model.notes.clear();
  model.sent.clear();
  model.Receive(d, !foreign);
  g_allocations = 0;
  g_counting = true;
  testing::DeliverDatagram(fixture.client, d.data(), static_cast<uint32_t>(d.size()),
                           from.address_be, from.port_be);
  g_counting = false;
  if (g_allocations != 0) Fail("the receive path allocated");

  if (g_seen.size() != model.notes.size()) Fail("notification count");
  for (size_t i = 0; i < g_seen.size(); ++i) {
    if (!SameNotification(g_seen[i], model.notes[i])) Fail("notification");
  }
  if (fixture.DrainServer() != model.sent) Fail("datagrams sent to the server");
}

std::vector<uint8_t> StreamDatagram(uint32_t number, uint32_t frame, uint8_t marker) {
  std::vector<uint8_t> d(kDataHeaderLength + 1, 0);
  d[kKindOffset] = VOICE_MAGIC_DATA;
  qvutil::StoreLE32(d.data() + kNumberOffset, number);
  qvutil::StoreLE32(d.data() + kHdrWordOffset, frame);
  d[kPayloadOffset] = marker;
  return d;
}

// Marks the real frames (payload 0x11, the frame in hdrWord) just handed over.
void NoteHanded(std::vector<bool>* handed) {
  for (const Notification& n : g_seen) {
    if (n.code == VOICE_NOTIFY_DATA && n.dataLen == 1 && n.payload[0] == 0x11 &&
        n.hdrWord < handed->size()) {
      (*handed)[n.hdrWord] = true;
    }
  }
}

// A real stream of kStreamFrames frames with one or two strays among it.
void PlayStrays(Fixture& fixture, qvfuzz::FuzzInput& input) {
  constexpr uint32_t kStreamFrames = 40;
  constexpr uint8_t kReal = 0x11;
  constexpr uint8_t kStray = 0xEE;
  struct Stray {
    uint32_t before;  // sent before this real frame
    uint32_t number;
    bool relative;  // number is an offset from that frame's number
  };
  const uint32_t first = input.U32();
  const int count = 1 + (input.Byte() & 1);
  Stray strays[2];
  for (int i = 0; i < count; ++i) {
    strays[i].before = input.Byte() % 20;
    strays[i].relative = (input.Byte() & 1) != 0;
    strays[i].number =
        strays[i].relative ? static_cast<uint32_t>(static_cast<int16_t>(input.U16())) : input.U32();
  }
  Model model;
  std::vector<bool> handed(kStreamFrames, false);
  uint32_t lastStray = 0;
  for (uint32_t frame = 0; frame < kStreamFrames; ++frame) {
    const uint32_t number = first + frame;
    for (int i = 0; i < count; ++i) {
      if (strays[i].before != frame) continue;
      const uint32_t n = strays[i].relative ? number + strays[i].number : strays[i].number;
      if (frame > lastStray) lastStray = frame;
      Play(fixture, model, StreamDatagram(n, 0, kStray), false);
      NoteHanded(&handed);
    }
    Play(fixture, model, StreamDatagram(number, frame, kReal), false);
    NoteHanded(&handed);
  }
  constexpr uint32_t maxInARow = 2;
  uint32_t inARow = 0;
  for (uint32_t frame = 0; frame < kStreamFrames; ++frame) {
    if (handed[frame]) {
      inARow = 0;
      continue;
    }
    if (++inARow > maxInARow) Fail("stray datagrams cost more real frames in a row than allowed");
    if (frame >= lastStray + maxInARow) Fail("a real frame after the strays was lost");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  qvfuzz::FuzzInput input(data, size);
  testing::ResetReceiveState(fixture.client);
  fixture.DrainServer();
  if (size > 0 && data[0] == 0xA5) {
    input.Byte();
    PlayStrays(fixture, input);
    return 0;
  }
  Model model;

  for (int record = 0; record < kMaxRecords && !input.empty(); ++record) {
    const uint8_t head = input.Byte();
    const bool foreign = (head & 0x80) != 0;
    std::vector<uint8_t> d;
    switch (head & 3) {
      case 0:  // any bytes
        d.resize(input.U16() % (kMaxRawLength + 1));
        input.Bytes(d.data(), d.size());
        break;
      case 1:    // data near the highest number
      case 2: {  // data numbered anywhere
        d.resize(kDataHeaderLength + input.U16() % (kMaxPayload + 1));
        input.Bytes(d.data(), d.size());
        d[kKindOffset] = VOICE_MAGIC_DATA;
        const uint32_t number =
            (head & 3) == 1 ? model.highest + static_cast<int8_t>(input.Byte()) : input.U32();
        qvutil::StoreLE32(d.data() + kNumberOffset, number);
        break;
      }
      case 3:  // the server asks for one of ours
        d.resize(kMinDatagram + input.Byte() % 9);
        input.Bytes(d.data(), d.size());
        d[kKindOffset] = VOICE_MAGIC_RESEND;
        qvutil::StoreLE32(d.data() + kNumberOffset, input.Byte() % 40);
        break;
    }
    Play(fixture, model, d, foreign);
  }
  return 0;
}
