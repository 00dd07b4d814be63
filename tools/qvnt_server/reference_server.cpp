#include "tools/qvnt_server/reference_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "protocol/datagram.h"
#include "protocol/receive_window.h"
#include "protocol/wire_format.h"
#include "util/byte_order.h"

namespace qvtools {
namespace {

using qvnet::kControlLength;
using qvnet::kDataHeaderLength;
using qvnet::kHeaderLength;
using qvnet::kMaxDatagram;
using qvnet::kNumberOffset;
using qvnet::kReservedOffset;
using qvnet::kUidOffset;
using qvnet::ReceiveWindow;

constexpr uint32_t kPollMs = 100;
// Consecutive failed waits or receives after which Run gives up.
constexpr int kMaxConsecutiveFailures = 100;
// How often silent clients are looked for.
constexpr uint32_t kForgetCheckMs = 50;
// Batches read in a row before the clock, the stop flag and the simulated
// network are looked at again.
constexpr int kBatchesPerWake = 16;
// The two directions of the simulated network draw from generators of their
// own, so that traffic one way does not change the fates of the other.
constexpr uint64_t kOutboundSeedOffset = 0x5DEECE66Dull;

uint64_t EndpointKey(const qvplatform::Ipv4Endpoint& endpoint) {
  return (static_cast<uint64_t>(endpoint.address_be) << 16) | endpoint.port_be;
}

uint16_t NetworkPort(uint16_t port) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t port_be;
  std::memcpy(&port_be, bytes, 2);
  return port_be;
}

std::string SecondsText(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", ms / 1000.0);
  return text;
}

}  // namespace

struct ReferenceServer::Client {
  struct SentSlot {
    uint32_t number = 0;
    uint32_t length = 0;  // 0: empty
    bool lost = false;    // the simulated network lost it and it has not been resent since
    uint8_t bytes[kMaxDatagram];
  };

  ClientStats stats;
  // The last valid datagram of its own (a refused connect request is not).
  uint64_t last_heard_ms = 0;
  bool sent_data = false;  // since the session began
  // What came in since the last connect request.
  ReceiveWindow window;
  qvnet::NumberProbation probation;
  qvnet::ResendSchedule schedule;
  qvnet::RoundTripEstimator rtt;
  // What went out since the session began.
  uint32_t next_number = 0;
  SentSlot sent[kSentRingSize];  // the datagram numbered n in slot n % 16
};

ReferenceServer::ReferenceServer(const ServerOptions& options)
    : options_(options),
      inbound_(options.link, options.seed),
      outbound_(options.link, options.seed + kOutboundSeedOffset) {}

ReferenceServer::~ReferenceServer() {
  if (socket_ != qvplatform::kInvalidSocket) qvplatform::CloseSocket(socket_);
}

bool ReferenceServer::Open(std::string* error) {
  socket_ = qvplatform::OpenUdpSocket();
  if (socket_ == qvplatform::kInvalidSocket) {
    *error =
        "cannot create a UDP socket (error " + std::to_string(qvplatform::LastSocketError()) + ")";
    return false;
  }
  // A client that went away must not make later receives fail.
  qvplatform::DisableConnectionResetReports(socket_);
  qvplatform::SetReceiveBufferSize(socket_, 1 << 20);
  qvplatform::SetSendBufferSize(socket_, 1 << 20);
  qvplatform::Ipv4Endpoint local;
  local.address_be = qvplatform::LoopbackAddress();
  local.port_be = NetworkPort(options_.port);
  if (!qvplatform::Bind(socket_, local) || !qvplatform::GetLocalEndpoint(socket_, &local_)) {
    *error = "cannot bind 127.0.0.1:" + std::to_string(options_.port) + " (error " +
             std::to_string(qvplatform::LastSocketError()) + "; is the port already in use?)";
    qvplatform::CloseSocket(socket_);
    socket_ = qvplatform::kInvalidSocket;
    return false;
  }
  return true;
}

uint16_t ReferenceServer::port() const {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&local_.port_be);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint64_t ReferenceServer::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count());
}

bool ReferenceServer::Run(const std::atomic<bool>& stop) {
  start_ = std::chrono::steady_clock::now();
  int failures = 0;
  uint64_t next_forget_check = 0;
  while (!stop.load()) {
    uint64_t now = NowMs();
    if (options_.duration_ms != 0 && now >= options_.duration_ms) break;
    if (now >= next_forget_check) {
      std::lock_guard<std::mutex> lock(mutex_);
      ForgetSilent(now);
      next_forget_check = now + kForgetCheckMs;
    }
    DeliverDue(now);

    uint64_t wait_ms = std::min<uint64_t>(kPollMs, next_forget_check - now);
    wait_ms = ServeDueRequests(now, wait_ms);
    out_.Flush(socket_);
    if (options_.duration_ms != 0 && options_.duration_ms - now < wait_ms) {
      wait_ms = options_.duration_ms - now;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint64_t due = 0;
      if (inbound_.NextDue(&due)) wait_ms = due <= now ? 0 : std::min(wait_ms, due - now);
      if (outbound_.NextDue(&due)) wait_ms = due <= now ? 0 : std::min(wait_ms, due - now);
    }

    bool readable = false;
    const int ready = qvplatform::WaitReadable(socket_, static_cast<uint32_t>(wait_ms), &readable);
    if (ready == 0 || (ready > 0 && !readable)) continue;
    bool failed = ready < 0;
    for (int batch = 0; !failed && batch < kBatchesPerWake; ++batch) {
      const int count = in_.Receive(socket_);
      if (count < 0) {
        failed = true;
        break;
      }
      failures = 0;
      if (count == 0) break;
      now = NowMs();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i) {
          // A datagram too long for the batch is gone; it counts as empty.
          Received(now, in_.data(static_cast<size_t>(i)), in_.length(static_cast<size_t>(i)),
                   in_.from(static_cast<size_t>(i)));
        }
      }
      out_.Flush(socket_);
      DeliverDue(now);
      if (count < static_cast<int>(kBatchCapacity)) break;
    }
    if (!failed) continue;
    // A failed wait (a signal may have cut it short) or receive: look at the
    // stop flag again, and give up only when the failures do not stop.
    if (++failures >= kMaxConsecutiveFailures) return false;
  }
  out_.Flush(socket_);
  return true;
}

void ReferenceServer::Received(uint64_t now, const uint8_t* datagram, uint32_t length,
                               const qvplatform::Ipv4Endpoint& from) {
  Client* client = FindOrAdd(now, from, datagram, length);
  if (client == nullptr) {
    ++untracked_;
    return;
  }
  ++client->stats.received;
  if (inbound_.transparent()) {
    inbound_.Pass();
    Handle(now, *client, datagram, length);
    return;
  }
  const SimulatedLink::Fate fate = inbound_.Offer(now, datagram, length, from);
  if (fate.lost) ++client->stats.lost_from;
  if (fate.duplicated) ++client->stats.duplicated;
  if (fate.held) ++client->stats.reordered;
}

void ReferenceServer::DeliverDue(uint64_t now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_.clear();
    inbound_.TakeDue(now, &due_);
    for (const SimulatedLink::Datagram& datagram : due_) {
      // The client may have been forgotten while this one was on its way.
      Client* client = FindOrAdd(now, datagram.peer, datagram.bytes.data(),
                                 static_cast<uint32_t>(datagram.bytes.size()));
      if (client == nullptr) {
        ++untracked_;
        continue;
      }
      Handle(now, *client, datagram.bytes.data(), static_cast<uint32_t>(datagram.bytes.size()));
    }
    due_.clear();
    outbound_.TakeDue(now, &due_);
    for (const SimulatedLink::Datagram& datagram : due_) {
      out_.Add(socket_, datagram.peer, datagram.bytes.data(),
               static_cast<uint32_t>(datagram.bytes.size()));
    }
    due_.clear();
  }
  out_.Flush(socket_);
  EmitEvents();
}

ReferenceServer::Client* ReferenceServer::FindOrAdd(uint64_t now,
                                                    const qvplatform::Ipv4Endpoint& from,
                                                    const uint8_t* datagram, uint32_t length) {
  const auto found = by_endpoint_.find(EndpointKey(from));
  if (found != by_endpoint_.end()) return found->second;
  // Only a connect request that would be answered makes a new client, so
  // junk from any number of ports cannot fill the table.
  if (!OpensSession(datagram, length)) return nullptr;
  if (clients_.size() >= options_.max_clients && !EvictIdle()) return nullptr;
  clients_.push_back(std::make_unique<Client>());
  Client* client = clients_.back().get();
  client->stats.endpoint = from;
  client->last_heard_ms = now;
  by_endpoint_[EndpointKey(from)] = client;
  return client;
}

bool ReferenceServer::OpensSession(const uint8_t* datagram, uint32_t length) const {
  if (length != kControlLength || datagram[qvnet::kKindOffset] != qvnet::VOICE_MAGIC_CONNECT ||
      datagram[kReservedOffset] != 0) {
    return false;
  }
  const uint32_t* token = TokenOf(static_cast<int64_t>(qvutil::LoadLE64(datagram + kUidOffset)));
  return token == nullptr || qvnet::SignedWith(datagram, *token);
}

const uint32_t* ReferenceServer::TokenOf(int64_t uid) const {
  const auto found = options_.tokens.find(uid);
  return found == options_.tokens.end() ? nullptr : &found->second;
}

uint32_t ReferenceServer::SigningToken(const Client& client) const {
  const uint32_t* token = client.stats.connected ? TokenOf(client.stats.uid) : nullptr;
  return token != nullptr ? *token : 0;
}

void ReferenceServer::Handle(uint64_t now, Client& client, const uint8_t* datagram,
                             uint32_t length) {
  ClientStats& stats = client.stats;
  if (length < kHeaderLength || datagram[kReservedOffset] != 0) {
    ++stats.bad;
    return;
  }
  const uint8_t kind = datagram[qvnet::kKindOffset];
  bool well_formed = false;
  switch (kind) {
    case qvnet::VOICE_MAGIC_CONNECT:
    case qvnet::VOICE_MAGIC_KEEPALIVE:
      well_formed = length == kControlLength;
      break;
    case qvnet::VOICE_MAGIC_RESEND:
      well_formed = length == kControlLength && stats.connected;
      break;
    case qvnet::VOICE_MAGIC_DATA:
      // A client sends 1 to 1005 payload bytes, and only once connected.
      well_formed = length > kDataHeaderLength && length <= kMaxDatagram && stats.connected;
      break;
    default:  // includes the connect response, which only a server sends
      break;
  }
  if (!well_formed) {
    ++stats.bad;
    return;
  }

  // The token is the one of the user the datagram speaks for: the connect
  // request's own user id, else the session's (or, before any session, the
  // user id a keep-alive carries).
  const uint32_t* token = nullptr;
  if (kind == qvnet::VOICE_MAGIC_CONNECT || !stats.connected) {
    token = TokenOf(static_cast<int64_t>(qvutil::LoadLE64(datagram + kUidOffset)));
  } else {
    token = TokenOf(stats.uid);
  }
  if (token != nullptr && !qvnet::SignedWith(datagram, *token)) {
    ++stats.bad_signatures;
    return;
  }
  if (kind == qvnet::VOICE_MAGIC_CONNECT) {
    // Whether it is heard depends on the session it finds.
    if (HandleConnect(now, client, datagram)) {
      ++client.stats.connects;
      client.last_heard_ms = now;
    } else {
      ++client.stats.refused_connects;
    }
    return;
  }
  client.last_heard_ms = now;

  switch (kind) {
    case qvnet::VOICE_MAGIC_KEEPALIVE:
      ++stats.keep_alives;
      break;
    case qvnet::VOICE_MAGIC_DATA:
      ++stats.data;
      client.sent_data = true;
      HandleData(now, client, datagram, length);
      break;
    case qvnet::VOICE_MAGIC_RESEND:
      ++stats.resend_requests;
      AnswerResend(now, client, qvutil::LoadLE32(datagram + kNumberOffset));
      break;
    default:
      break;
  }
}

bool ReferenceServer::HandleConnect(uint64_t now, Client& client, const uint8_t* request) {
  const int64_t uid = static_cast<int64_t>(qvutil::LoadLE64(request + kUidOffset));
  if (!client.stats.connected) {
    StartSession(client, uid);
  } else if (now - client.last_heard_ms >= kLiveMs) {
    // Silent for a while: a new client on a port handed out again, or the
    // same user's new Connect (numbered from 0 again). Either starts afresh,
    // so that neither loses its first frames as the old session's duplicates.
    StartSession(client, uid);
  } else if (uid != client.stats.uid) {
    // A live session is not given to another user, even for a request signed
    // with that user's token: it may be a replay, or forged by a user who has
    // a token of its own. A new client that got this port is answered once
    // the old session has been silent for kLiveMs, within its attempts.
    return false;
  }
  // Otherwise a repeated request for the live session's own user is answered
  // and changes nothing: the client repeats its request until it hears an
  // answer, and one forged or replayed with the client's address must not
  // reset its numbering.

  // The response carries the request's number back, as well as its user id,
  // signed with that user's token.
  const uint32_t* token = TokenOf(uid);
  uint8_t response[kControlLength] = {};
  qvutil::StoreLE64(response + kUidOffset, static_cast<uint64_t>(uid));
  qvnet::WriteSignedHeader(response, qvnet::VOICE_MAGIC_RESPONSE,
                           qvutil::LoadLE32(request + kNumberOffset),
                           token != nullptr ? *token : 0);
  Transmit(now, client, response, kControlLength);
  return true;
}

void ReferenceServer::StartSession(Client& client, int64_t uid) {
  ClientStats& stats = client.stats;
  if (stats.connected) {
    ClientStats old = stats;
    old.forgotten = true;
    old.replaced = true;
    events_.push_back("client " + EndpointText(stats.endpoint) + " (user " +
                      std::to_string(stats.uid) + ") replaced by a new session after " +
                      SecondsText(static_cast<uint32_t>(kLiveMs)) + " s or more of silence");
    if (forgotten_.size() >= kMaxForgotten) forgotten_.erase(forgotten_.begin());
    forgotten_.push_back(old);
    const qvplatform::Ipv4Endpoint endpoint = stats.endpoint;
    stats = ClientStats();
    stats.endpoint = endpoint;
  }
  ResetNumbering(client);
  client.next_number = 0;
  for (Client::SentSlot& slot : client.sent) slot.length = 0;
  client.sent_data = false;
  stats.uid = uid;
  stats.connected = true;
  stats.token_checked = TokenOf(uid) != nullptr;
  events_.push_back("client " + EndpointText(stats.endpoint) + " connected as user " +
                    std::to_string(uid) + (stats.token_checked ? " (signatures checked)" : ""));
}

void ReferenceServer::ResetNumbering(Client& client) {
  if (client.probation.holding()) ++client.stats.dropped_on_probation;
  client.stats.on_probation = 0;
  client.window.Reset();
  client.probation.Reset();
  client.schedule.Reset();
}

void ReferenceServer::HandleData(uint64_t now, Client& client, const uint8_t* datagram,
                                 uint32_t length) {
  ClientStats& stats = client.stats;
  const uint32_t number = qvutil::LoadLE32(datagram + kNumberOffset);
  const bool late = client.window.Late(number);
  const qvnet::NumberProbation::Standing standing = qvnet::NumberProbation::Classify(
      number, client.window.highest(), client.window.started(), late,
      late && client.schedule.WasAsked(number), client.window.highest_backed());
  qvnet::NumberProbation::Released released;
  const qvnet::NumberProbation::Step step =
      client.probation.Offer(number, standing, datagram, length, &released);
  if (released.any) {
    if (released.ahead) {
      ++stats.dropped_on_probation;
    } else {
      ++stats.late;
    }
  }
  stats.on_probation = client.probation.holding() ? 1 : 0;
  switch (step) {
    case qvnet::NumberProbation::Step::kHeld:
      return;
    case qvnet::NumberProbation::Step::kRepeat:
      ++stats.duplicates;
      return;
    case qvnet::NumberProbation::Step::kConfirmed: {
      // The client numbers afresh (a forged number cannot get here alone):
      // the window restarts from the candidate, and both are passed on.
      ++stats.renumberings;
      client.window.Reset();
      client.schedule.Reset();
      uint8_t held[kMaxDatagram];
      const uint32_t held_length = client.probation.held_length();
      std::memcpy(held, client.probation.held_bytes(), held_length);
      TakeData(now, client, held, held_length);
      TakeData(now, client, datagram, length);
      return;
    }
    case qvnet::NumberProbation::Step::kCarryOn:
      break;
  }
  TakeData(now, client, datagram, length);
}

void ReferenceServer::TakeData(uint64_t now, Client& client, const uint8_t* datagram,
                               uint32_t length) {
  ClientStats& stats = client.stats;
  const uint32_t number = qvutil::LoadLE32(datagram + kNumberOffset);
  const ReceiveWindow::Result result = client.window.Accept(number);
  switch (result.verdict) {
    case ReceiveWindow::Verdict::kLate:
      ++stats.late;
      return;
    case ReceiveWindow::Verdict::kDuplicate:
      ++stats.duplicates;
      return;
    case ReceiveWindow::Verdict::kAhead: {
      ++stats.gaps;
      stats.missing += result.skipped;
      for (uint32_t i = 0; i < result.ask_count; ++i) {
        AskFor(now, client, result.ask_from + i);
        ++stats.resend_requests_sent;
        stats.given_up += client.schedule.Asked(result.ask_from + i, static_cast<uint32_t>(now));
      }
      break;
    }
    case ReceiveWindow::Verdict::kFilled:
      ++stats.recovered;
      break;
    case ReceiveWindow::Verdict::kFirst:
    case ReceiveWindow::Verdict::kNext:
    case ReceiveWindow::Verdict::kEarlier:
      break;
  }
  if (client.schedule.Arrived(number, static_cast<uint32_t>(now), &client.rtt) ==
      qvnet::ResendSchedule::Arrival::kRecoveredLater) {
    ++stats.recovered_later;
  }
  stats.smoothed_rtt_ms = client.rtt.smoothed_ms();
  PassOn(now, client, datagram, length);
}

void ReferenceServer::AskFor(uint64_t now, Client& client, uint32_t number) {
  // Each request goes out twice, as the client sends its own.
  uint8_t request[kControlLength] = {};
  qvutil::StoreLE64(request + kUidOffset, static_cast<uint64_t>(client.stats.uid));
  qvnet::WriteSignedHeader(request, qvnet::VOICE_MAGIC_RESEND, number, SigningToken(client));
  Transmit(now, client, request, kControlLength);
  Transmit(now, client, request, kControlLength);
}

uint64_t ReferenceServer::ServeDueRequests(uint64_t now, uint64_t longest) {
  if (options_.resend_attempts <= 1) return longest;
  qvnet::ResendSchedule::Policy policy;
  policy.attempts = options_.resend_attempts;
  policy.reach = ReceiveWindow::kSize + 1;
  const uint32_t tick = static_cast<uint32_t>(now);
  uint64_t wait = longest;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Client>& owned : clients_) {
    Client& client = *owned;
    if (client.schedule.empty()) continue;
    client.stats.given_up += client.schedule.RunDue(tick, client.window.highest(), policy,
                                                    &client.rtt, [&](uint32_t number) {
                                                      AskFor(now, client, number);
                                                      ++client.stats.re_requests_sent;
                                                    });
    const uint32_t due = client.schedule.MsUntilDue(tick, policy, client.rtt);
    if (due < wait) wait = due;
  }
  return wait;
}

void ReferenceServer::PassOn(uint64_t now, Client& client, const uint8_t* datagram,
                             uint32_t length) {
  ClientStats& stats = client.stats;
  if (options_.mode == ServerMode::kEcho) {
    SendData(now, client, datagram, length);
    ++stats.passed_on;
    return;
  }
  for (const std::unique_ptr<Client>& other : clients_) {
    if (other.get() == &client || !other->stats.connected) continue;
    SendData(now, *other, datagram, length);
    ++stats.passed_on;
  }
}

static_assert(kMaxExtraCopyDistance < ReferenceServer::kSentRingSize, "copies come from the ring");

void ReferenceServer::SendData(uint64_t now, Client& to, const uint8_t* datagram, uint32_t length) {
  // Everything from byte 10 on stays as the sender sent it; the header gets
  // the receiver's own number and signature. The slot keeps the datagram
  // exactly as sent, so that a resend is byte for byte the same.
  Client::SentSlot& slot = to.sent[to.next_number % kSentRingSize];
  std::memcpy(slot.bytes, datagram, length);
  qvnet::WriteSignedHeader(slot.bytes, qvnet::VOICE_MAGIC_DATA, to.next_number, SigningToken(to));
  slot.number = to.next_number;
  slot.length = length;
  ++to.next_number;
  ++to.stats.data_sent;
  slot.lost = Transmit(now, to, slot.bytes, length).lost;
  if (slot.lost) ++to.stats.data_lost_to;
  if (options_.extra_copy_distance != 0)
    SendExtraCopy(now, to, to.next_number - 1 - options_.extra_copy_distance);
}

void ReferenceServer::SendExtraCopy(uint64_t now, Client& to, uint32_t number) {
  if (Retransmit(now, to, number, &to.stats.data_lost_copied)) ++to.stats.extra_copies_sent;
}

void ReferenceServer::AnswerResend(uint64_t now, Client& client, uint32_t number) {
  if (Retransmit(now, client, number, &client.stats.data_lost_resent)) {
    ++client.stats.resends_answered;
  } else {
    ++client.stats.resends_not_held;
  }
}

bool ReferenceServer::Retransmit(uint64_t now, Client& to, uint32_t number, uint64_t* saved) {
  Client::SentSlot& slot = to.sent[number % kSentRingSize];
  if (slot.length == 0 || slot.number != number) return false;
  if (!Transmit(now, to, slot.bytes, slot.length).lost && slot.lost) {
    slot.lost = false;
    ++*saved;
  }
  return true;
}

SimulatedLink::Fate ReferenceServer::Transmit(uint64_t now, Client& to, const uint8_t* datagram,
                                              uint32_t length) {
  ++to.stats.sent;
  if (outbound_.transparent()) {
    outbound_.Pass();
    out_.Add(socket_, to.stats.endpoint, datagram, length);
    return SimulatedLink::Fate();
  }
  const SimulatedLink::Fate fate = outbound_.Offer(now, datagram, length, to.stats.endpoint);
  if (fate.lost) ++to.stats.lost_to;
  if (fate.duplicated) ++to.stats.duplicated;
  if (fate.held) ++to.stats.reordered;
  return fate;
}

void ReferenceServer::ForgetSilent(uint64_t now) {
  const uint64_t idle_limit = std::min<uint64_t>(kIdleForgetMs, options_.forget_after_ms);
  for (size_t i = 0; i < clients_.size();) {
    Client& client = *clients_[i];
    const uint64_t limit = client.sent_data ? options_.forget_after_ms : idle_limit;
    if (now - client.last_heard_ms < limit) {
      ++i;
      continue;
    }
    if (client.stats.connected) {
      events_.push_back("client " + EndpointText(client.stats.endpoint) + " (user " +
                        std::to_string(client.stats.uid) + ") forgotten after " +
                        SecondsText(static_cast<uint32_t>(limit)) + " s of silence");
    }
    Forget(i);
  }
}

void ReferenceServer::Forget(size_t index) {
  ClientStats stats = clients_[index]->stats;
  stats.forgotten = true;
  if (forgotten_.size() >= kMaxForgotten) forgotten_.erase(forgotten_.begin());
  forgotten_.push_back(stats);
  by_endpoint_.erase(EndpointKey(stats.endpoint));
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ReferenceServer::EvictIdle() {
  size_t oldest = clients_.size();
  for (size_t i = 0; i < clients_.size(); ++i) {
    const Client& client = *clients_[i];
    if (client.sent_data) continue;
    if (oldest == clients_.size() || client.last_heard_ms < clients_[oldest]->last_heard_ms) {
      oldest = i;
    }
  }
  if (oldest == clients_.size()) return false;
  clients_[oldest]->stats.evicted = true;
  // No line for each: a flood of connect requests would flood the log too.
  Forget(oldest);
  ++evicted_;
  return true;
}

void ReferenceServer::EmitEvents() {
  std::vector<std::string> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events.swap(events_);
  }
  if (!sink_) return;
  for (const std::string& event : events) sink_(event);
}

std::vector<ClientStats> ReferenceServer::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ClientStats> stats = forgotten_;
  for (const auto& client : clients_) stats.push_back(client->stats);
  return stats;
}

LinkStats ReferenceServer::inbound_link() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inbound_.stats();
}

LinkStats ReferenceServer::outbound_link() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbound_.stats();
}

uint64_t ReferenceServer::untracked_datagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return untracked_;
}

uint64_t ReferenceServer::evicted_sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return evicted_;
}

std::string ReferenceServer::Report() const {
  std::string report = FormatStats(Stats(), inbound_link(), outbound_link(),
                                   !options_.link.Perfect(), untracked_datagrams());
  const uint64_t evicted = evicted_sessions();
  if (evicted != 0) {
    report += std::to_string(evicted) +
              " clients that had sent no data let go to make room for new ones (the table was"
              " full)\n";
  }
  return report;
}

}  // namespace qvtools
