#include "tools/echo_server.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "client/wire_format.h"
#include "util/byte_order.h"
#include "util/md5.h"

namespace qvtools {
namespace {

using qvnet::kControlLength;
using qvnet::kDataHeaderLength;
using qvnet::kHeaderLength;
using qvnet::kMaxDatagram;
using qvnet::kNumberOffset;
using qvnet::kReservedOffset;
using qvnet::kUidOffset;

// The client does not check the server's signatures; the server signs with
// token 0 all the same, as a real one does.
constexpr uint32_t kServerToken = 0;

constexpr size_t kRecentCount = 64;     // echoed numbers remembered per sender
constexpr uint32_t kSentRingSize = 16;  // sent datagrams kept per sender for resends
constexpr uint32_t kPollMs = 100;
// Consecutive failed waits or receives after which Run gives up.
constexpr int kMaxConsecutiveFailures = 100;
// Larger than any UDP/IPv4 payload (65507 bytes), so no datagram is cut.
constexpr uint32_t kReceiveCapacity = 65536;

uint16_t PortToHost(uint16_t port_be) {
  uint8_t bytes[2];
  std::memcpy(bytes, &port_be, 2);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint16_t PortToNetwork(uint16_t port) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t port_be;
  std::memcpy(&port_be, bytes, 2);
  return port_be;
}

uint64_t EndpointKey(const qvplatform::Ipv4Endpoint& endpoint) {
  return (static_cast<uint64_t>(endpoint.address_be) << 16) | endpoint.port_be;
}

// Writes kind, a zero reserved byte and `number` into bytes 0..5 and the
// signature into 6..9: the first four bytes of MD5(bytes 0..5, token LE).
void WriteSignedHeader(uint8_t* datagram, uint8_t kind, uint32_t number) {
  datagram[qvnet::kKindOffset] = kind;
  datagram[kReservedOffset] = 0;
  qvutil::StoreLE32(datagram + kNumberOffset, number);
  uint8_t covered[qvnet::kSignedLength];
  std::memcpy(covered, datagram, qvnet::kSignatureOffset);
  qvutil::StoreLE32(covered + qvnet::kSignatureOffset, kServerToken);
  qvutil::MD5Context context;
  qvutil::MD5Init(&context);
  qvutil::MD5Update(&context, covered, sizeof(covered));
  qvutil::MD5Final(&context);
  std::memcpy(datagram + qvnet::kSignatureOffset, context.digest, 4);
}

}  // namespace

// One sender. The session part starts over when the sender connects again
// with another user id.
struct EchoServer::Client {
  struct SentDatagram {
    uint32_t number = 0;
    uint32_t length = 0;  // 0: empty slot
    uint8_t bytes[kMaxDatagram];
  };
  struct Session {
    uint32_t next_number = 0;  // number of the next echo
    uint32_t recent[kRecentCount] = {};
    size_t recent_count = 0;
    size_t recent_next = 0;
    SentDatagram sent[kSentRingSize];  // slot number % kSentRingSize

    bool AlreadyEchoed(uint32_t number) const {
      for (size_t i = 0; i < recent_count; ++i) {
        if (recent[i] == number) return true;
      }
      return false;
    }
    void RememberEchoed(uint32_t number) {
      recent[recent_next] = number;
      recent_next = (recent_next + 1) % kRecentCount;
      if (recent_count < kRecentCount) ++recent_count;
    }
  };

  EchoClientStats stats;
  Session session;
};

EchoServer::EchoServer() = default;

EchoServer::~EchoServer() {
  if (socket_ != qvplatform::kInvalidSocket) qvplatform::CloseSocket(socket_);
}

bool EchoServer::Open(uint16_t port, std::string* error) {
  socket_ = qvplatform::OpenUdpSocket();
  if (socket_ == qvplatform::kInvalidSocket) {
    *error =
        "cannot create a UDP socket (error " + std::to_string(qvplatform::LastSocketError()) + ")";
    return false;
  }
  // A client that went away must not make later receives fail.
  qvplatform::DisableConnectionResetReports(socket_);
  qvplatform::SetReceiveBufferSize(socket_, 1 << 20);
  qvplatform::Ipv4Endpoint local;
  local.address_be = qvplatform::LoopbackAddress();
  local.port_be = PortToNetwork(port);
  if (!qvplatform::Bind(socket_, local) || !qvplatform::GetLocalEndpoint(socket_, &local_)) {
    *error = "cannot bind 127.0.0.1:" + std::to_string(port) + " (error " +
             std::to_string(qvplatform::LastSocketError()) + "; is the port already in use?)";
    qvplatform::CloseSocket(socket_);
    socket_ = qvplatform::kInvalidSocket;
    return false;
  }
  return true;
}

uint16_t EchoServer::port() const { return PortToHost(local_.port_be); }

bool EchoServer::Run(const std::atomic<bool>& stop, uint32_t duration_ms) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer(kReceiveCapacity);
  int failures = 0;
  while (!stop.load()) {
    uint32_t wait_ms = kPollMs;
    if (duration_ms != 0) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      if (elapsed >= duration_ms) break;
      const uint32_t left = duration_ms - static_cast<uint32_t>(elapsed);
      if (left < wait_ms) wait_ms = left;
    }
    bool readable = false;
    const int ready = qvplatform::WaitReadable(socket_, wait_ms, &readable);
    if (ready == 0 || (ready > 0 && !readable)) continue;
    if (ready > 0) {
      const qvplatform::ReceiveResult result =
          qvplatform::ReceiveFrom(socket_, buffer.data(), kReceiveCapacity);
      if (result.status == qvplatform::ReceiveStatus::kOk) {
        failures = 0;
        Handle(buffer.data(), static_cast<uint32_t>(result.length), result.from);
        continue;
      }
    }
    // A failed wait (a signal may have cut it short) or receive: look at the
    // stop flag again, and give up only when the failures do not stop.
    if (++failures >= kMaxConsecutiveFailures) return false;
  }
  return true;
}

EchoServer::Client* EchoServer::FindOrAdd(const qvplatform::Ipv4Endpoint& from) {
  const uint64_t key = EndpointKey(from);
  const auto found = by_endpoint_.find(key);
  if (found != by_endpoint_.end()) return found->second;
  if (clients_.size() >= kMaxClients) return nullptr;
  clients_.push_back(std::make_unique<Client>());
  Client* client = clients_.back().get();
  client->stats.endpoint = from;
  by_endpoint_[key] = client;
  return client;
}

void EchoServer::Handle(const uint8_t* datagram, uint32_t length,
                        const qvplatform::Ipv4Endpoint& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  Client* client = FindOrAdd(from);
  if (client == nullptr) {
    ++untracked_;
    return;
  }
  EchoClientStats& stats = client->stats;
  if (length < kHeaderLength || datagram[kReservedOffset] != 0) {
    ++stats.bad;
    return;
  }
  switch (datagram[qvnet::kKindOffset]) {
    case qvnet::VOICE_MAGIC_CONNECT:
      if (length != kControlLength) break;
      ++stats.connects;
      AnswerConnect(*client, datagram);
      return;
    case qvnet::VOICE_MAGIC_KEEPALIVE:
      if (length != kControlLength) break;
      ++stats.keep_alives;
      return;
    case qvnet::VOICE_MAGIC_DATA:
      // The client sends 1 to 1005 payload bytes, and only once connected.
      if (length <= kDataHeaderLength || length > kMaxDatagram || !stats.connected) break;
      ++stats.data;
      EchoData(*client, datagram, length);
      return;
    case qvnet::VOICE_MAGIC_RESEND:
      if (length != kControlLength) break;
      ++stats.resend_requests;
      AnswerResend(*client, qvutil::LoadLE32(datagram + kNumberOffset));
      return;
    default:  // includes the connect response, which only a server sends
      break;
  }
  ++stats.bad;
}

void EchoServer::AnswerConnect(Client& client, const uint8_t* request) {
  const int64_t uid = static_cast<int64_t>(qvutil::LoadLE64(request + kUidOffset));
  // The client repeats its request until it hears an answer, so a repeat with
  // the same user id keeps the session; another user id starts a new one.
  if (client.stats.connected && client.stats.uid != uid) client.session = Client::Session();
  client.stats.uid = uid;
  client.stats.connected = true;

  uint8_t response[kControlLength] = {};
  WriteSignedHeader(response, qvnet::VOICE_MAGIC_RESPONSE, 0);
  qvutil::StoreLE64(response + kUidOffset, static_cast<uint64_t>(uid));
  qvplatform::SendTo(socket_, client.stats.endpoint, response, kControlLength);
}

void EchoServer::EchoData(Client& client, const uint8_t* datagram, uint32_t length) {
  Client::Session& session = client.session;
  const uint32_t number = qvutil::LoadLE32(datagram + kNumberOffset);
  if (session.AlreadyEchoed(number)) {
    ++client.stats.duplicates_dropped;
    return;
  }
  session.RememberEchoed(number);

  // The echo keeps everything from byte 10 on and gets the server's own
  // number; it is kept exactly as sent so a resend is byte for byte the same.
  Client::SentDatagram& slot = session.sent[session.next_number % kSentRingSize];
  std::memcpy(slot.bytes, datagram, length);
  WriteSignedHeader(slot.bytes, qvnet::VOICE_MAGIC_DATA, session.next_number);
  slot.number = session.next_number;
  slot.length = length;
  ++session.next_number;
  if (qvplatform::SendTo(socket_, client.stats.endpoint, slot.bytes, length) ==
      static_cast<int>(length)) {
    ++client.stats.echoed;
  }
}

void EchoServer::AnswerResend(Client& client, uint32_t number) {
  const Client::SentDatagram& slot = client.session.sent[number % kSentRingSize];
  if (slot.length == 0 || slot.number != number) {
    ++client.stats.resends_not_held;
    return;
  }
  qvplatform::SendTo(socket_, client.stats.endpoint, slot.bytes, slot.length);
  ++client.stats.resends_answered;
}

std::vector<EchoClientStats> EchoServer::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<EchoClientStats> stats;
  stats.reserve(clients_.size());
  for (const auto& client : clients_) stats.push_back(client->stats);
  return stats;
}

uint64_t EchoServer::untracked_datagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return untracked_;
}

std::string FormatStats(const std::vector<EchoClientStats>& stats, uint64_t untracked) {
  std::ostringstream out;
  if (stats.empty()) out << "no datagrams received\n";
  for (const EchoClientStats& client : stats) {
    out << "client " << qvplatform::DottedAddress(client.endpoint.address_be) << ':'
        << PortToHost(client.endpoint.port_be);
    if (client.connected) {
      out << " (user id " << client.uid << ")\n";
    } else {
      out << " (never connected)\n";
    }
    out << "  received: " << client.connects << " connect, " << client.keep_alives
        << " keep-alive, " << client.data << " data, " << client.resend_requests
        << " resend request\n";
    out << "  echoed " << client.echoed << ", duplicates dropped " << client.duplicates_dropped
        << ", resend requests answered " << client.resends_answered << " (not held "
        << client.resends_not_held << "), bad datagrams " << client.bad << '\n';
  }
  if (untracked != 0) {
    out << untracked << " datagrams from further senders dropped (more than "
        << EchoServer::kMaxClients << " senders)\n";
  }
  return out.str();
}

}  // namespace qvtools
