// Fuzzes the reference server's datagram handling through its real socket: a
// fresh server per input, fed a sequence of datagrams from four client
// sockets on 127.0.0.1. Besides the sanitizers it checks that
//   - every datagram handled is counted exactly once, by kind or as bad, or
//     as untracked when its sender has no session;
//   - the counts agree with each other (recovered never above missing,
//     answers never above requests);
//   - every datagram the server sends is 10 to 1028 bytes of a server kind,
//     signed with token 0 or with the one user token configured.
//
// Input: one byte of options (bit 0 relay mode, bit 1 user 1 has a token),
// then records: a byte whose bits 0-1 pick the sending socket and bits 2-3
// the shape (raw bytes, connect request, data, resend request), then the
// shape's fields.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/udp_socket.h"
#include "protocol/datagram.h"
#include "protocol/wire_format.h"
#include "tools/qvnt_server/reference_server.h"
#include "util/byte_order.h"

namespace {

using namespace qvnet;

constexpr int kSockets = 4;
constexpr int kMaxRecords = 64;
constexpr uint32_t kUserToken = 0x5EC12E7u;
constexpr uint32_t kMaxRawLength = 1100;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "reference server: %s\n", what);
  std::abort();
}

struct Clients {
  qvplatform::SocketHandle sockets[kSockets];
  Clients() {
    qvplatform::InitSocketLibrary();
    for (auto& socket : sockets) {
      socket = qvplatform::OpenUdpSocket();
      qvplatform::Ipv4Endpoint local;
      local.address_be = qvplatform::LoopbackAddress();
      if (socket == qvplatform::kInvalidSocket || !qvplatform::Bind(socket, local)) {
        Fail("cannot open the client sockets");
      }
    }
  }
};

// Every datagram waiting on `socket`.
std::vector<std::vector<uint8_t>> Drain(qvplatform::SocketHandle socket) {
  std::vector<std::vector<uint8_t>> received;
  for (;;) {
    bool readable = false;
    if (qvplatform::WaitReadable(socket, 0, &readable) <= 0 || !readable) return received;
    uint8_t buffer[2048];
    const qvplatform::ReceiveResult result = qvplatform::ReceiveFrom(socket, buffer, sizeof buffer);
    if (result.status != qvplatform::ReceiveStatus::kOk) continue;
    received.emplace_back(buffer, buffer + result.length);
  }
}

uint64_t Classified(const qvtools::ClientStats& s) {
  return s.connects + s.refused_connects + s.keep_alives + s.data + s.resend_requests + s.bad +
         s.bad_signatures;
}

bool SignedWith(const std::vector<uint8_t>& datagram, uint32_t token) {
  uint8_t header[kHeaderLength];
  std::copy(datagram.begin(), datagram.begin() + kHeaderLength, header);
  SignHeader(header, token);
  return std::equal(header, header + kHeaderLength, datagram.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Clients clients;
  qvfuzz::FuzzInput input(data, size);
  for (auto socket : clients.sockets) Drain(socket);

  qvtools::ServerOptions options;
  options.port = 0;
  options.quiet = true;
  const uint8_t flags = input.Byte();
  options.mode = (flags & 1) ? qvtools::ServerMode::kRelay : qvtools::ServerMode::kEcho;
  if (flags & 2) options.tokens[1] = kUserToken;

  qvtools::ReferenceServer server(options);
  std::string error;
  if (!server.Open(&error)) Fail(error.c_str());
  std::atomic<bool> stop{false};
  std::thread serving([&] { server.Run(stop); });

  uint64_t sent = 0;
  for (int record = 0; record < kMaxRecords && !input.empty(); ++record) {
    const uint8_t head = input.Byte();
    const auto socket = clients.sockets[head & 3];
    uint8_t datagram[kMaxRawLength] = {};
    uint32_t length = 0;
    const int shape = (head >> 2) & 3;
    if (shape == 0) {
      length = input.U16() % (kMaxRawLength + 1);
      input.Bytes(datagram, length);
    } else {
      // A well-formed datagram of the client's, signed as user 0 or 1 would.
      const uint64_t uid = input.Byte() & 1;
      const uint32_t token = uid == 1 && (flags & 2) ? kUserToken : 0;
      const uint32_t number = input.U32();
      qvutil::StoreLE64(datagram + kUidOffset, uid);
      uint8_t kind = VOICE_MAGIC_CONNECT;
      length = kControlLength;
      if (shape == 2) {
        kind = VOICE_MAGIC_DATA;
        length = kDataHeaderLength + 1 + input.U16() % kMaxPayload;
      } else if (shape == 3) {
        kind = VOICE_MAGIC_RESEND;
      }
      WriteSignedHeader(datagram, kind, number, token);
    }
    qvplatform::SendTo(socket, server.endpoint(), datagram, length);
    ++sent;
  }

  // Wait until every datagram has been handled; loopback loses none, but
  // a loaded machine may take its time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<qvtools::ClientStats> stats;
  for (;;) {
    // What came from a sender without a session is only counted as untracked.
    const uint64_t untracked = server.untracked_datagrams();
    stats = server.Stats();
    uint64_t handled = untracked;
    for (const auto& client : stats) handled += Classified(client);
    if (handled >= sent) break;
    if (std::chrono::steady_clock::now() > deadline) Fail("datagrams not handled within 10 s");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  const uint8_t wake = 0;
  qvplatform::SendTo(clients.sockets[0], server.endpoint(), &wake, 1);
  serving.join();

  for (const auto& s : stats) {
    if (Classified(s) != s.received) Fail("a datagram counted twice or not at all");
    if (s.recovered > s.missing) Fail("more recovered than missing");
    if (s.resends_answered + s.resends_not_held > s.resend_requests) Fail("unasked answers");
  }
  for (auto socket : clients.sockets) {
    for (const auto& reply : Drain(socket)) {
      if (reply.size() < kMinDatagram || reply.size() > kMaxDatagram) Fail("reply length");
      const uint8_t kind = reply[kKindOffset];
      if (kind != VOICE_MAGIC_RESPONSE && kind != VOICE_MAGIC_DATA && kind != VOICE_MAGIC_RESEND) {
        Fail("reply kind");
      }
      if (!SignedWith(reply, 0) && !((flags & 2) && SignedWith(reply, kUserToken))) {
        Fail("reply signature");
      }
    }
  }
  return 0;
}
