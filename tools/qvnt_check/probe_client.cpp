/*
 * Plays one voice client against a server under test over a UDP socket of its own, and records
 * each datagram in a shared Transcript. SendBytes records a datagram and then sends it. SendFrame
 * and LoseFrame number and sign each data frame in Keep and park it in a 16-slot ring, which
 * Answer reads when the server asks for a resend. ReceiveOne waits within both its own limit and
 * the shared Deadline, and takes datagrams from the server's endpoint only. Receive first hands
 * back what Connect set aside, then answers resend requests and passes data through TakeData for
 * simulated loss and gap requests; Drain repeats Receive until a quiet spell.
 */
#include "tools/qvnt_check/probe_client.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "protocol/datagram.h"
#include "util/byte_order.h"

namespace qvcheck {
namespace {

using qvnet::kDataHeaderLength;
using qvnet::kHeaderLength;

// Keep and Held both index ring_ with number % kRingSize, so this must not exceed ring_'s 16
// slots; a number stays held until the number 16 above it is kept.
constexpr uint32_t kRingSize = 16;
// Room for the longest datagram anyone might send, and some: a longer one
// only says that it was too long.
constexpr uint32_t kReceiveCapacity = 2048;

bool SameEndpoint(const qvplatform::Ipv4Endpoint& a, const qvplatform::Ipv4Endpoint& b) {
  return a.address_be == b.address_be && a.port_be == b.port_be;
}

// A socket on a local port that none of this run's earlier clients had: a
// server rightly takes a known port for the client it knows (and refuses a
// request for another user there while that session is live), so a check
// must not inherit an earlier check's session. The ports given out are
// remembered for the run; sockets that got one again are held open until a
// new one is found, so that the system hands out another.
qvplatform::SocketHandle OpenOnFreshPort() {
  // Static, so it is shared by every client in the process and the ports stay distinct for the
  // whole run, not just for one check.
  static std::set<uint16_t> used;
  std::vector<qvplatform::SocketHandle> held;
  qvplatform::SocketHandle found = qvplatform::kInvalidSocket;
  // At most 64 sockets are opened; if every one lands on a known port, found stays kInvalidSocket
  // and the client's ok() is false.
  for (int tries = 0; tries < 64 && found == qvplatform::kInvalidSocket; ++tries) {
    const qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
    // When the system gives no socket at all, the search stops and kInvalidSocket is returned.
    if (socket == qvplatform::kInvalidSocket) break;
    qvplatform::Ipv4Endpoint local;  // any address, any port
    // A socket that cannot be bound, or cannot report its port, is still returned, and its port is
    // not remembered.
    if (!qvplatform::Bind(socket, local) || !qvplatform::GetLocalEndpoint(socket, &local)) {
      found = socket;  // left to the system's choice at the first send
      break;
    }
    if (used.insert(local.port_be).second) {
      found = socket;
    } else {
      // Left open so that the system cannot hand this same port to the next try.
      held.push_back(socket);
    }
  }
  // The repeats are closed only now; the chosen socket is never among them.
  for (const qvplatform::SocketHandle socket : held) qvplatform::CloseSocket(socket);
  return found;
}

}  // namespace

// Example: with 300 ms left, Clamp(1000) gives 300 and Clamp(100) gives 100; once the deadline has
// passed it gives 0, which makes the waits in ReceiveOne return at once.
uint32_t Deadline::Clamp(uint32_t ms) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() < ms ? static_cast<uint32_t>(left.count()) : ms;
}

void Transcript::Record(const std::string& who, bool sent, const uint8_t* bytes, uint32_t length) {
  const double at_ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
  Entry entry{who, sent, at_ms, std::vector<uint8_t>(bytes, bytes + length)};
  constexpr size_t kHalf = kMaxKept / 2;
  // With kMaxKept 200, datagrams #0..#99 go to entries_ and #100..#199 fill last_. From #200 on,
  // each one overwrites slot (total_ - 100) % 100, so #200 replaces #100 in slot 0 and last_ holds
  // the latest 100.
  if (total_ < kHalf) {
    entries_.push_back(std::move(entry));
  } else if (last_.size() < kHalf) {
    last_.push_back(std::move(entry));
  } else {
    last_[(total_ - kHalf) % kHalf] = std::move(entry);
  }
  ++total_;
}

std::string Transcript::Hex() const {
  std::string text;
  const auto line = [&text](const Entry& entry) {
    char head[96];
    std::snprintf(head, sizeof head, "    %9.1f ms  %-9s %s %4zu bytes: ", entry.at_ms,
                  entry.who.c_str(), entry.sent ? "sent" : "came", entry.bytes.size());
    text += head + HexBytes(entry.bytes.data(), entry.bytes.size()) + "\n";
  };
  for (const Entry& entry : entries_) line(entry);
  const size_t kept = entries_.size() + last_.size();
  if (total_ > kept) {
    text += "    ... " + std::to_string(total_ - kept) + " datagrams left out; the last " +
            std::to_string(last_.size()) + ":\n";
  }
  // The ring's oldest entry is where the next one would go.
  const size_t start = last_.size() < kMaxKept / 2 ? 0 : (total_ - kMaxKept / 2) % (kMaxKept / 2);
  for (size_t i = 0; i < last_.size(); ++i) line(last_[(start + i) % last_.size()]);
  return text;
}

bool Frame::operator==(const Frame& other) const {
  return uid == other.uid && hdr_word == other.hdr_word && hdr_byte == other.hdr_byte &&
         payload == other.payload;
}

// hdr_byte wraps at 8 bits: index 3 gives 22, and index 40 gives 281 - 256 = 25. Payload byte i
// adds byte i % 8 of marker (low byte first) to index*31 + i*13, so the payload depends on the
// run's marker as well as on the index.
Frame MakeFrame(uint64_t marker, uint32_t index, uint32_t length) {
  Frame frame;
  frame.uid = static_cast<int64_t>(marker);
  frame.hdr_word = index;
  frame.hdr_byte = static_cast<uint8_t>(index * 7 + 1);
  frame.payload.resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    frame.payload[i] = static_cast<uint8_t>(index * 31 + i * 13 + (marker >> (8 * (i % 8))));
  }
  return frame;
}

uint32_t Incoming::number() const {
  // A datagram shorter than the header reads as number 0, which is also the number of a client's
  // first data frame.
  return bytes.size() < kHeaderLength ? 0 : qvutil::LoadLE32(bytes.data() + qvnet::kNumberOffset);
}

// Unlike frame(), this never reads past the end: missing bytes stay zero, so an empty datagram
// gives uid 0.
int64_t Incoming::control_uid() const {
  uint8_t field[8] = {};
  for (uint32_t i = 0; i < 8 && qvnet::kUidOffset + i < bytes.size(); ++i) {
    field[i] = bytes[qvnet::kUidOffset + i];
  }
  return static_cast<int64_t>(qvutil::LoadLE64(field));
}

bool Incoming::IsData() const {
  return kind() == qvnet::VOICE_MAGIC_DATA && bytes.size() >= kDataHeaderLength;
}

Frame Incoming::frame() const {
  Frame frame;
  // There are no bounds checks here, so callers must test IsData first; the payload is everything
  // after kDataHeaderLength.
  frame.uid = static_cast<int64_t>(qvutil::LoadLE64(bytes.data() + qvnet::kUidOffset));
  frame.hdr_word = qvutil::LoadLE32(bytes.data() + qvnet::kHdrWordOffset);
  frame.hdr_byte = bytes[qvnet::kHdrByteOffset];
  frame.payload.assign(bytes.begin() + kDataHeaderLength, bytes.end());
  return frame;
}

bool SignedWith(const std::vector<uint8_t>& bytes, uint32_t token) {
  // The length test comes first, so the library call is only reached with a full header present.
  return bytes.size() >= kHeaderLength && qvnet::SignedWith(bytes.data(), token);
}

std::string EndpointText(const qvplatform::Ipv4Endpoint& endpoint) {
  // port_be is in network order, so its first byte in memory is the high one: port 47000 is stored
  // as b7 98, giving (0xb7 << 8) | 0x98 = 47000 on either host byte order.
  const uint8_t* port = reinterpret_cast<const uint8_t*>(&endpoint.port_be);
  return qvplatform::DottedAddress(endpoint.address_be) + ":" +
         std::to_string((port[0] << 8) | port[1]);
}

std::string HexBytes(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Three characters per byte, less the final blank: bytes {0x0a, 0xff} give "0a ff".
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i != 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

ProbeClient::ProbeClient(std::string name, const qvplatform::Ipv4Endpoint& server, const User& user,
                         Transcript* transcript, const Deadline* deadline)
    : name_(std::move(name)),
      server_(server),
      user_(user),
      transcript_(transcript),
      deadline_(deadline) {
  // When this fails the constructor stops here and ok() stays false, which turns every send and
  // receive into a no-op.
  socket_ = OpenOnFreshPort();
  if (socket_ == qvplatform::kInvalidSocket) return;
  qvplatform::DisableConnectionResetReports(socket_);
  // Room for a whole burst coming back, and more than the client has: a
  // verdict must not hang on the checker's own drops. (The system may grant
  // less; Linux grants up to net.core.rmem_max.)
  qvplatform::SetReceiveBufferSize(socket_, 8 << 20);
  // 1 MiB for sends and 8 MiB for receives; neither call's result is checked.
  qvplatform::SetSendBufferSize(socket_, 1 << 20);
}

ProbeClient::~ProbeClient() {
  if (socket_ != qvplatform::kInvalidSocket) qvplatform::CloseSocket(socket_);
}

void ProbeClient::SendBytes(const uint8_t* bytes, uint32_t length) {
  if (!ok()) return;
  // Recorded before the send and whatever SendTo returns, so the transcript shows what was tried.
  transcript_->Record(name_, true, bytes, length);
  qvplatform::SendTo(socket_, server_, bytes, length);
}

void ProbeClient::SendControl(uint8_t kind, uint32_t number, uint32_t token) {
  uint8_t datagram[qvnet::kControlLength];
  // The uid always comes from user_, but the token is the caller's, so a check can send a control
  // datagram signed wrongly.
  qvnet::BuildControlDatagram(datagram, kind, number, user_.uid, token);
  SendBytes(datagram, qvnet::kControlLength);
}

bool ProbeClient::Connect(uint32_t wait_ms, Incoming* response) {
  // Each call sends a fresh random number, so a retry never repeats the previous request.
  SendControl(qvnet::VOICE_MAGIC_CONNECT, qvnet::RandomNumber());
  // Marks where this call's set-aside datagrams start, so before_response_ gets only those and not
  // datagrams left in kept_ by an earlier failed Connect.
  const size_t kept_before = kept_.size();
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    Incoming incoming;
    if (left <= 0 || !ReceiveOne(static_cast<uint32_t>(left), &incoming)) return false;
    // A response shorter than kHeaderLength, or one naming another uid, is not taken; it joins
    // kept_ like any other datagram.
    if (incoming.kind() == qvnet::VOICE_MAGIC_RESPONSE && incoming.length() >= kHeaderLength &&
        incoming.control_uid() == user_.uid) {
      *response = incoming;
      before_response_.assign(kept_.begin() + static_cast<std::ptrdiff_t>(kept_before),
                              kept_.end());
      return true;
    }
    // After a timeout these stay in kept_ and come out of Receive in arrival order.
    kept_.push_back(incoming);
  }
}

bool ProbeClient::ConnectWithRetries(int attempts, uint32_t wait_ms, Incoming* response) {
  // The deadline is checked before each attempt, so once it has passed no further request is sent;
  // attempts 0 returns false without sending.
  for (int i = 0; i < attempts && !deadline_->Passed(); ++i) {
    if (Connect(wait_ms, response)) return true;
  }
  return false;
}

const std::vector<uint8_t>& ProbeClient::Keep(const Frame& frame) {
  // The number is used up even when the frame is never sent (LoseFrame), which leaves a gap the
  // server should notice.
  const uint32_t number = next_number_++;
  std::vector<uint8_t> datagram(kDataHeaderLength + frame.payload.size());
  qvutil::StoreLE64(datagram.data() + qvnet::kUidOffset, static_cast<uint64_t>(frame.uid));
  qvutil::StoreLE32(datagram.data() + qvnet::kHdrWordOffset, frame.hdr_word);
  datagram[qvnet::kHdrByteOffset] = frame.hdr_byte;
  std::copy(frame.payload.begin(), frame.payload.end(), datagram.begin() + kDataHeaderLength);
  // Signed with user_.token, so copies resent later from the ring carry the same header as the
  // first send.
  qvnet::WriteSignedHeader(datagram.data(), qvnet::VOICE_MAGIC_DATA, number, user_.token);
  // Example: number 17 goes to slot 1 and replaces number 1; the returned reference points into
  // that slot and is valid only until a later Keep reuses it.
  Slot& slot = ring_[number % kRingSize];
  slot.number = number;
  slot.bytes = std::move(datagram);
  return slot.bytes;
}

uint32_t ProbeClient::SendFrame(const Frame& frame, bool copy_before) {
  if (copy_before) {
    // For the first frame, next_number_ - 1 wraps to 0xffffffff, whose slot is empty, so nothing
    // extra goes out; after Skip the previous number was never kept and nothing goes either.
    const std::vector<uint8_t> previous = Held(next_number_ - 1);
    if (!previous.empty()) SendBytes(previous);
  }
  const std::vector<uint8_t>& datagram = Keep(frame);
  SendBytes(datagram);
  return next_number_ - 1;
}

uint32_t ProbeClient::LoseFrame(const Frame& frame) {
  // The frame takes a number and a ring slot, so Answer can serve a later resend request for it.
  Keep(frame);
  return next_number_ - 1;
}

std::vector<uint8_t> ProbeClient::Held(uint32_t number) const {
  const Slot& slot = ring_[number % kRingSize];
  // Comparing the stored number catches reused slots: after number 19 is kept, Held(3) is empty
  // even though slot 3 is full.
  if (slot.bytes.empty() || slot.number != number) return {};
  return slot.bytes;
}

bool ProbeClient::ReceiveOne(uint32_t wait_ms, Incoming* out) {
  if (!ok()) return false;
  // end is fixed once, so passes after transient errors or foreign datagrams do not stretch the
  // wait.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(wait_ms);
  uint8_t buffer[kReceiveCapacity];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Each pass waits only what is left of wait_ms, and the check's deadline may cut that further.
    const uint32_t wait = deadline_->Clamp(left > 0 ? static_cast<uint32_t>(left) : 0);
    bool readable = false;
    const int ready = qvplatform::WaitReadable(socket_, wait, &readable);
    if (ready < 0) {
      if (!qvplatform::IsTransientSocketError(qvplatform::LastSocketError())) return false;
      // With nothing left to wait, a repeating transient error would otherwise loop forever.
      if (wait == 0) return false;
      continue;
    }
    // A return of 0 means a timeout; a return without the socket readable is treated the same way.
    if (ready == 0 || !readable) return false;
    const qvplatform::ReceiveResult result =
        qvplatform::ReceiveFrom(socket_, buffer, kReceiveCapacity);
    if (result.status == qvplatform::ReceiveStatus::kError) {
      if (!qvplatform::IsTransientSocketError(qvplatform::LastSocketError())) return false;
      continue;
    }
    const uint32_t length =
        result.status == qvplatform::ReceiveStatus::kOk ? static_cast<uint32_t>(result.length) : 0;
    // Foreign datagrams are not recorded and do not end the wait; the loop goes on with what is
    // left of it.
    if (!SameEndpoint(result.from, server_)) {
      ++foreign_;
      continue;
    }
    transcript_->Record(name_, false, buffer, length);
    out->bytes.assign(buffer, buffer + length);
    out->from = result.from;
    out->at = Clock::now();
    return true;
  }
}

bool ProbeClient::Receive(uint32_t wait_ms, Incoming* out) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    // Datagrams set aside by Connect come first, in arrival order, and without any wait, even when
    // wait_ms is 0.
    if (!kept_.empty()) {
      *out = kept_.front();
      kept_.erase(kept_.begin());
    } else {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (!ReceiveOne(left > 0 ? static_cast<uint32_t>(left) : 0, out)) return false;
    }
    // An answered request is still returned, so the caller sees it too.
    if (answer_requests_ && out->kind() == qvnet::VOICE_MAGIC_RESEND &&
        out->length() >= kHeaderLength) {
      Answer(*out);
    }
    // A dropped data datagram is not returned; the loop goes on under the same end time.
    if (!out->IsData() || TakeData(*out)) return true;
  }
}

void ProbeClient::set_drop(double share, uint32_t seed) {
  drop_share_ = share;
  // Reseeding here means the same seed gives the same drops for the same sequence of arrivals.
  drop_random_.seed(seed);
}

bool ProbeClient::TakeData(const Incoming& data) {
  // With neither feature on, every datagram is taken and window_ is never updated.
  if (!request_gaps_ && drop_share_ <= 0.0) return true;
  const uint32_t number = data.number();
  // window_.started() spares the first data datagram. Numbers that were asked for, or dropped once
  // already, are never dropped, so the copy of a dropped frame sent along with the next frame gets
  // through. The random draw happens only when every other test passes.
  if (drop_share_ > 0.0 && window_.started() && asked_.count(number) == 0 &&
      dropped_.count(number) == 0 &&
      std::uniform_real_distribution<double>(0.0, 1.0)(drop_random_) < drop_share_) {
    dropped_.insert(number);
    return false;
  }
  // A dropped number that comes again is back, even when it comes too late
  // for the window.
  if (dropped_.count(number) != 0 && recovered_numbers_.insert(number).second) ++recovered_;
  // Every taken datagram, recovered ones included, goes into the window, which decides whether a
  // gap opened.
  const qvnet::ReceiveWindow::Result result = window_.Accept(number);
  if (request_gaps_ && result.verdict == qvnet::ReceiveWindow::Verdict::kAhead) {
    // Example: a result with ask_from 11 and ask_count 3 adds 11, 12 and 13 to asked_ and sends
    // six requests, two for each number.
    for (uint32_t i = 0; i < result.ask_count; ++i) {
      asked_.insert(result.ask_from + i);
      SendControl(qvnet::VOICE_MAGIC_RESEND, result.ask_from + i);
      SendControl(qvnet::VOICE_MAGIC_RESEND, result.ask_from + i);
    }
  }
  return true;
}

void ProbeClient::Answer(const Incoming& request) {
  const std::vector<uint8_t> held = Held(request.number());
  if (held.empty()) {
    ++requests_unheld_;
    return;
  }
  ++requests_answered_;
  // The reply is the stored datagram byte for byte, with its original number and signature.
  SendBytes(held);
}

std::vector<Incoming> ProbeClient::Drain(uint32_t quiet_ms, uint32_t max_ms) {
  std::vector<Incoming> all;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(max_ms);
  // Once the time is up, what is already queued is still taken, up to a
  // bound, so that a flood cannot hold the check.
  uint32_t after_end = 0;
  // Each Receive waits at most quiet_ms or the time left, and a wait in which nothing comes ends
  // the drain. Drain(0, 0) has no time left from the start, so it takes only what is queued now,
  // at most 4096 datagrams.
  while (after_end < 4096) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) ++after_end;
    const uint32_t wait = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(quiet_ms, left));
    Incoming incoming;
    if (!Receive(wait, &incoming)) break;
    all.push_back(std::move(incoming));
  }
  return all;
}

}  // namespace qvcheck
