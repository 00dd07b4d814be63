// Fuzzes the client's connect handshake with the server's answers. A server
// socket on 127.0.0.1 answers the first connect request with all of the
// input's answers in a row (raw bytes, or a connect response of some length
// and user id, sent from the server's socket or from a foreign one), then
// with a proper response; later requests get a proper response. Checks:
//   - every connect request is 18 bytes: kind 234, byte 1 zero, the user id,
//     signed with the user's token;
//   - the handshake succeeds, taking the first answer that the rules accept
//     (an answer from the server's address of 10 to 1028 bytes, kind 235,
//     the user's id in bytes 10..17, zeros standing for bytes beyond its
//     end): every answer from the server's address before it, and no other,
//     is counted as a wrong connect response; answers from any other address
//     never count.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

constexpr int kMaxAnswers = 19;  // answers per input, sent in one burst
constexpr uint32_t kMaxAnswerLength = 1100;
constexpr int64_t kUid = 0x0102030405060708;
constexpr uint32_t kToken = 0xC0FFEEu;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "handshake: %s\n", what);
  std::abort();
}

qvplatform::SocketHandle OpenLoopbackSocket() {
  qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  qvplatform::Ipv4Endpoint local;
  local.address_be = qvplatform::LoopbackAddress();
  if (socket == qvplatform::kInvalidSocket || !qvplatform::Bind(socket, local)) {
    Fail("cannot open a socket");
  }
  return socket;
}

struct Sockets {
  qvplatform::SocketHandle server;
  qvplatform::SocketHandle foreign;
  qvplatform::Ipv4Endpoint serverEndpoint;
  Sockets() {
    qvplatform::InitSocketLibrary();
    server = OpenLoopbackSocket();
    foreign = OpenLoopbackSocket();
    qvplatform::GetLocalEndpoint(server, &serverEndpoint);
  }
};

struct Answer {
  std::vector<uint8_t> bytes;
  bool foreign = false;
};

// Whether the client takes `answer` as the server's response.
bool Accepted(const Answer& answer) {
  const std::vector<uint8_t>& bytes = answer.bytes;
  if (bytes.size() < kMinDatagram || bytes.size() > kMaxDatagram) return false;
  if (bytes[kKindOffset] != VOICE_MAGIC_RESPONSE) return false;
  uint8_t uid[8] = {};
  for (size_t i = 0; i < 8 && kUidOffset + i < bytes.size(); ++i) uid[i] = bytes[kUidOffset + i];
  return qvutil::LoadLE64(uid) == static_cast<uint64_t>(kUid);
}

void CheckRequest(const uint8_t* request, int32_t length) {
  if (length != static_cast<int32_t>(kControlLength)) Fail("request length");
  if (request[kKindOffset] != VOICE_MAGIC_CONNECT || request[kReservedOffset] != 0) {
    Fail("request kind");
  }
  if (qvutil::LoadLE64(request + kUidOffset) != static_cast<uint64_t>(kUid)) Fail("request uid");
  uint8_t header[kHeaderLength];
  std::copy(request, request + kHeaderLength, header);
  SignHeader(header, kToken);
  if (!std::equal(header, header + kHeaderLength, request)) Fail("request signature");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sockets sockets;
  qvfuzz::FuzzInput input(data, size);

  std::vector<Answer> answers;
  while (!input.empty() && answers.size() < kMaxAnswers) {
    const uint8_t head = input.Byte();
    Answer answer;
    answer.foreign = (head & 0x80) != 0;
    const uint32_t length = input.U16() % (kMaxAnswerLength + 1);
    answer.bytes.resize(length);
    input.Bytes(answer.bytes.data(), length);
    if ((head & 1) && length > 0) {
      // Shaped like a response: the right kind and, unless bit 1 says
      // otherwise, the user's id where it fits.
      answer.bytes[kKindOffset] = VOICE_MAGIC_RESPONSE;
      uint8_t uid[8];
      qvutil::StoreLE64(uid, static_cast<uint64_t>(kUid));
      for (size_t i = 0; i < 8 && kUidOffset + i < length && !(head & 2); ++i) {
        answer.bytes[kUidOffset + i] = uid[i];
      }
    }
    answers.push_back(answer);
  }
  // Only the server's answers before the first acceptable one are rejected.
  uint64_t expected = 0;
  for (const Answer& answer : answers) {
    if (answer.foreign) continue;  // the client hears only the server
    if (Accepted(answer)) break;
    ++expected;
  }

  // The last input's client may have asked once more after its answer came;
  // that request is still queued here and must not take this input's answers.
  for (bool readable = true; readable;) {
    if (qvplatform::WaitReadable(sockets.server, 0, &readable) <= 0) break;
    if (readable) {
      uint8_t stale[kMaxDatagram];
      qvplatform::ReceiveFrom(sockets.server, stale, kMaxDatagram);
    }
  }

  INetTransCOM* client = nullptr;
  if (CreateClient(&client, nullptr) != 0) Fail("no client");
  client->SetUserInfo(0, 0, static_cast<uint32_t>(kUid), static_cast<uint32_t>(kUid >> 32), kToken);

  std::atomic<bool> done{false};
  std::thread server([&] {
    bool first = true;
    while (!done.load()) {
      bool readable = false;
      if (qvplatform::WaitReadable(sockets.server, 20, &readable) <= 0 || !readable) continue;
      uint8_t request[2048];
      const qvplatform::ReceiveResult got =
          qvplatform::ReceiveFrom(sockets.server, request, sizeof request);
      if (got.status != qvplatform::ReceiveStatus::kOk) continue;
      CheckRequest(request, got.length);
      if (first) {
        for (const Answer& answer : answers) {
          qvplatform::SendTo(answer.foreign ? sockets.foreign : sockets.server, got.from,
                             answer.bytes.data(), static_cast<uint32_t>(answer.bytes.size()));
        }
        first = false;
      }
      uint8_t response[kControlLength] = {};
      qvutil::StoreLE64(response + kUidOffset, static_cast<uint64_t>(kUid));
      WriteSignedHeader(response, VOICE_MAGIC_RESPONSE, 0, kToken);
      qvplatform::SendTo(sockets.server, got.from, response, kControlLength);
    }
  });

  const int32_t answered = qvnet::testing::RunHandshake(client, sockets.serverEndpoint.address_be,
                                                        sockets.serverEndpoint.port_be);
  done = true;
  server.join();
  const QVNetTransIID iid = QVNT_IID_INETTRANSSTATS_INIT;
  INetTransStats* stats = nullptr;
  NetTransStats record = {};
  record.size = sizeof record;
  if (client->QueryInterface(&iid, reinterpret_cast<void**>(&stats)) != QVNT_S_OK) Fail("stats");
  stats->GetStats(&record);
  stats->Release();
  client->Release();

  if (answered != 1) Fail("no answer taken, though a proper one came");
  if (record.wrongConnectResponses != expected) {
    Fail("not exactly the server's answers before the first acceptable one rejected");
  }
  return 0;
}
