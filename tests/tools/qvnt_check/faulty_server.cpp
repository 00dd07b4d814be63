/*
 * Stands between test clients and an in-process reference server, passing UDP datagrams both ways
 * and breaking the one rule that fault_ names. Start opens the server and a loopback front socket,
 * then runs the server and Serve on two threads until the destructor sets stop_. Serve reads the
 * front and hands each datagram to FromClient, which finds or creates a Client record by sender
 * endpoint and forwards through that record's own upstream socket. Replies on those sockets pass
 * through FromServer and back out of the front. The per-client numbering state that the faults
 * read and change lives in Client and is touched only from the front thread.
 */
#include "tests/tools/qvnt_check/faulty_server.h"

#include <chrono>
#include <vector>

#include "protocol/datagram.h"
#include "protocol/wire_format.h"
#include "util/byte_order.h"

namespace qvtest {
namespace {

constexpr uint32_t kCapacity = 2048;

uint64_t Key(const qvplatform::Ipv4Endpoint& endpoint) {
  // Address above, port in the low 16 bits, both as stored in network order; a 32-bit address and
  // a 16-bit port never overlap, so distinct endpoints get distinct keys.
  return (static_cast<uint64_t>(endpoint.address_be) << 16) | endpoint.port_be;
}

}  // namespace

// Per-endpoint state, owning its upstream socket, which the destructor closes.
struct FaultyServer::Client {
  qvplatform::Ipv4Endpoint endpoint;
  qvplatform::SocketHandle upstream = qvplatform::kInvalidSocket;
  int64_t uid = 0;
  bool answered = false;   // a connect response went out to it
  bool sent_data = false;  // data went out to it
  uint32_t highest = 0;    // the highest data number the server sent it
  // Subtracted modulo 2^32, so 0xFFFFFFFF in effect adds one to each number.
  uint32_t renumber = 0;   // subtracted from the server's numbers (kRenumberOnRepeat)
  // kDedupAdjacentOnly: the numbers toward the server, one up for every data
  // datagram that does not repeat the one just before.
  bool upstream_started = false;
  uint32_t last_from_client = 0;
  uint32_t upstream_number = 0;
  // kRepeatLast: the last data datagram sent to it, until sent again.
  std::vector<uint8_t> last_data;
  std::chrono::steady_clock::time_point last_data_at;

  ~Client() {
    if (upstream != qvplatform::kInvalidSocket) qvplatform::CloseSocket(upstream);
  }
};

FaultyServer::FaultyServer(ServerFault fault, const qvtools::ServerOptions& options)
    : fault_(fault), options_(options), server_(options) {}

// Both threads must be joined before clients_ and front_ go away, because Serve and the server
// still use them until stop_ is seen.
FaultyServer::~FaultyServer() {
  stop_.store(true);
  if (front_thread_.joinable()) front_thread_.join();
  if (server_thread_.joinable()) server_thread_.join();
  clients_.clear();
  if (front_ != qvplatform::kInvalidSocket) qvplatform::CloseSocket(front_);
}

bool FaultyServer::Start(std::string* error) {
  if (!server_.Open(error)) return false;
  front_ = qvplatform::OpenUdpSocket();
  qvplatform::Ipv4Endpoint local;
  local.address_be = qvplatform::LoopbackAddress();
  if (front_ == qvplatform::kInvalidSocket || !qvplatform::Bind(front_, local) ||
      !qvplatform::GetLocalEndpoint(front_, &front_endpoint_)) {
    *error = "cannot open the front socket";
    return false;
  }
  qvplatform::SetReceiveBufferSize(front_, 1 << 20);
  server_thread_ = std::thread([this] { server_.Run(stop_); });
  front_thread_ = std::thread([this] { Serve(); });
  return true;
}

uint16_t FaultyServer::port() const {
  // The bytes are in network order: 0x1F then 0x90 give port 8080.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&front_endpoint_.port_be);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// 0 while the uid has no token, as before any connect request has been seen.
uint32_t FaultyServer::TokenOf(const Client& client) const {
  const auto found = options_.tokens.find(client.uid);
  return found == options_.tokens.end() ? 0 : found->second;
}

void FaultyServer::Serve() {
  uint8_t buffer[kCapacity];
  while (!stop_.load()) {
    // The front waits briefly, then every client's socket is emptied.
    bool readable = false;
    // Once dead_ is set the front is no longer read, but replies already on the upstream sockets
    // are still passed back below.
    if (!dead_ && qvplatform::WaitReadable(front_, 1, &readable) > 0 && readable) {
      const qvplatform::ReceiveResult result = qvplatform::ReceiveFrom(front_, buffer, kCapacity);
      if (result.status == qvplatform::ReceiveStatus::kOk) {
        FromClient(result.from, buffer, static_cast<uint32_t>(result.length));
      }
    } else if (dead_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& entry : clients_) {
      Client& client = *entry.second;
      // A zero wait drains each upstream socket without blocking the loop.
      while (qvplatform::WaitReadable(client.upstream, 0, &readable) > 0 && readable) {
        const qvplatform::ReceiveResult result =
            qvplatform::ReceiveFrom(client.upstream, buffer, kCapacity);
        if (result.status != qvplatform::ReceiveStatus::kOk) break;
        FromServer(client, buffer, static_cast<uint32_t>(result.length));
      }
      // The end of a burst, sent again once nothing followed for 30 ms.
      if (!client.last_data.empty() &&
          std::chrono::steady_clock::now() - client.last_data_at > std::chrono::milliseconds(30)) {
        qvplatform::SendTo(front_, client.endpoint, client.last_data.data(),
                           static_cast<uint32_t>(client.last_data.size()));
        client.last_data.clear();
      }
    }
  }
}

void FaultyServer::FromClient(const qvplatform::Ipv4Endpoint& from, uint8_t* datagram,
                              uint32_t length) {
  if (length == 0 && fault_ == ServerFault::kDiesOnEmpty) {
    dead_ = true;
    return;
  }
  // operator[] leaves an empty slot for an endpoint not seen before, filled just below.
  std::unique_ptr<Client>& slot = clients_[Key(from)];
  if (!slot) {
    slot = std::make_unique<Client>();
    slot->endpoint = from;
    slot->upstream = qvplatform::OpenUdpSocket();
    qvplatform::SetReceiveBufferSize(slot->upstream, 1 << 20);
  }
  Client& client = *slot;
  // An empty datagram gets kind 0 and, outside kDiesOnEmpty, is still forwarded upstream with
  // length 0.
  const uint8_t kind = length > 0 ? datagram[0] : 0;
  if (kind == qvnet::VOICE_MAGIC_CONNECT && length == qvnet::kControlLength) {
    if (client.answered && client.sent_data && fault_ == ServerFault::kRenumberOnRepeat) {
      // The server's next new number, highest + 1, then goes out as 0: with highest 41, renumber
      // is 42 and 42 becomes 0.
      client.renumber = client.highest + 1;
    }
    client.uid = static_cast<int64_t>(qvutil::LoadLE64(datagram + qvnet::kUidOffset));
  }
  if (kind == qvnet::VOICE_MAGIC_RESEND && length >= qvnet::kHeaderLength && client.renumber != 0) {
    // The client asks by the numbers it was given.
    const uint32_t number = qvutil::LoadLE32(datagram + qvnet::kNumberOffset) + client.renumber;
    // The number is translated back into the server's numbering, and the header is re-signed
    // because its bytes changed.
    qvnet::WriteSignedHeader(datagram, kind, number, TokenOf(client));
  }
  if (kind == qvnet::VOICE_MAGIC_DATA && length > qvnet::kDataHeaderLength && client.answered &&
      fault_ == ServerFault::kRelayToSender && options_.mode == qvtools::ServerMode::kRelay) {
    qvplatform::SendTo(front_, from, datagram, length);
  }
  if (kind == qvnet::VOICE_MAGIC_DATA && length > qvnet::kDataHeaderLength &&
      fault_ == ServerFault::kDedupAdjacentOnly) {
    // The server drops what it has seen: a datagram that does not repeat the
    // one just before goes to it under a new number, and so is passed on.
    const uint32_t number = qvutil::LoadLE32(datagram + qvnet::kNumberOffset);
    // Client numbers 5, 5, 6, 5 go upstream as 0, 0, 1, 2, so the repeat of 5 that is not adjacent
    // reaches the server under a new number.
    if (!client.upstream_started || number != client.last_from_client) {
      if (client.upstream_started) ++client.upstream_number;
      client.upstream_started = true;
    }
    client.last_from_client = number;
    qvnet::WriteSignedHeader(datagram, kind, client.upstream_number, TokenOf(client));
  }
  qvplatform::SendTo(client.upstream, server_.endpoint(), datagram, length);
}

void FaultyServer::FromServer(Client& client, uint8_t* datagram, uint32_t length) {
  const uint8_t kind = length > 0 ? datagram[0] : 0;
  if (kind == qvnet::VOICE_MAGIC_RESPONSE) {
    if (!client.answered && fault_ == ServerFault::kDataBeforeResponse) {
      // Numbered as the first of the client's data, the rest one up after
      // it, so that only the order gives the fault away.
      uint8_t early[qvnet::kDataHeaderLength + 4] = {};
      qvnet::WriteSignedHeader(early, qvnet::VOICE_MAGIC_DATA, 0, TokenOf(client));
      qvplatform::SendTo(front_, client.endpoint, early, sizeof early);
      // Subtracting 0xFFFFFFFF adds one, so the server's data 0 goes out as 1, following the early
      // 0.
      client.renumber = 0xFFFFFFFFu;
    }
    client.answered = true;
    // Only the first 14 bytes are sent on at the end of this method.
    if (fault_ == ServerFault::kShortResponse) length = 14;
  }
  if (kind == qvnet::VOICE_MAGIC_RESEND && fault_ == ServerFault::kNoGapRequests) return;
  if (kind == qvnet::VOICE_MAGIC_DATA && length >= qvnet::kDataHeaderLength) {
    uint32_t number = qvutil::LoadLE32(datagram + qvnet::kNumberOffset);
    // A data number that SeqAfter does not place after the highest sent so far counts as a resend
    // answer; the first data datagram never does.
    const bool answer = client.sent_data && !qvnet::SeqAfter(number, client.highest);
    if (!answer) client.highest = number;
    client.sent_data = true;
    if (answer && fault_ == ServerFault::kResendMissing) return;
    if (answer && fault_ == ServerFault::kResendRelabelled) ++number;
    // Applied after the relabel increment, so both faults shift the same number.
    number -= client.renumber;
    qvnet::WriteSignedHeader(datagram, kind, number, TokenOf(client));
    // Without a cut fault the limit is length itself, and the check below never shortens: with
    // kCutTo100 and 1044 bytes, kDataHeaderLength + 100 remain.
    const uint32_t cut = fault_ == ServerFault::kCutTo1000  ? 1000
                         : fault_ == ServerFault::kCutTo100 ? 100
                         : fault_ == ServerFault::kEmptyPayload ? 0
                                                                 : length;
    if (length > qvnet::kDataHeaderLength + cut) length = qvnet::kDataHeaderLength + cut;
    if (fault_ == ServerFault::kEveryDataTwice) {
      // The extra copy carries the same re-signed header and length as the regular send at the
      // end.
      qvplatform::SendTo(front_, client.endpoint, datagram, length);
    }
    if (fault_ == ServerFault::kRepeatLast) {
      // Each new data datagram replaces the stored copy and restarts the 30 ms quiet time that
      // Serve checks.
      client.last_data.assign(datagram, datagram + length);
      client.last_data_at = std::chrono::steady_clock::now();
    }
  }
  if (fault_ == ServerFault::kWrongSignature && length >= qvnet::kHeaderLength) {
    // One bit is flipped after the header was signed, so the signature fails on every kind of
    // datagram long enough to carry one, responses included.
    datagram[qvnet::kSignatureOffset] ^= 0x01;
  }
  qvplatform::SendTo(front_, client.endpoint, datagram, length);
}

}  // namespace qvtest
