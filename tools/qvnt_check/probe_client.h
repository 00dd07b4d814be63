// One client played by qvnt_check: a UDP socket of its own that talks to the
// server under test the way the library's client does (connect requests,
// numbered data datagrams each sent again before the next, answers to the
// server's resend requests from a ring of the last 16), and that can also
// send what the library never sends: any bytes at all.
//
// Everything it sends and receives is written to a Transcript, so that a
// failed check can show its datagrams. It sends to the server's address
// only. Every wait ends at the check's deadline at the latest.
//
// Not thread-safe: one check uses its clients on one thread.
#ifndef QVNT_TOOLS_QVNT_CHECK_PROBE_CLIENT_H_
#define QVNT_TOOLS_QVNT_CHECK_PROBE_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "protocol/receive_window.h"
#include "protocol/wire_format.h"

namespace qvcheck {

using Clock = std::chrono::steady_clock;

// A user the checker speaks for: its user id and signing token.
struct User {
  int64_t uid = 0;
  uint32_t token = 0;
};

// The moment a check must be over by.
class Deadline {
 public:
  explicit Deadline(uint32_t ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool Passed() const { return Clock::now() >= end_; }
  // `ms`, or what is left of the check's time when that is less.
  uint32_t Clamp(uint32_t ms) const;

 private:
  Clock::time_point end_;
};

// The datagrams of one check, in the order they went and came.
class Transcript {
 public:
  // More than this many are counted, not kept: the first half of them and
  // the last half.
  static constexpr size_t kMaxKept = 200;

  void Record(const std::string& who, bool sent, const uint8_t* bytes, uint32_t length);
  // One line per datagram: time, client, direction, length and hex bytes.
  std::string Hex() const;
  size_t size() const { return total_; }

 private:
  struct Entry {
    std::string who;
    bool sent;
    double at_ms;
    std::vector<uint8_t> bytes;
  };
  Clock::time_point start_ = Clock::now();
  std::vector<Entry> entries_;  // the first kMaxKept / 2
  std::vector<Entry> last_;     // a ring of the latest kMaxKept / 2 after those
  size_t total_ = 0;
};

// A data datagram's fields beyond its header. The checker's frames are made
// by MakeFrame, so that what comes back can be told apart and compared.
struct Frame {
  int64_t uid = 0;
  uint32_t hdr_word = 0;
  uint8_t hdr_byte = 0;
  std::vector<uint8_t> payload;

  bool operator==(const Frame& other) const;
  bool operator!=(const Frame& other) const { return !(*this == other); }
};

// The frame with index `index` and `length` payload bytes, marked with
// `marker` (each check run has its own): uid marker, hdrWord the index,
// hdrByte and payload a pattern of both.
Frame MakeFrame(uint64_t marker, uint32_t index, uint32_t length);

// A datagram that came in, with where from and when.
struct Incoming {
  std::vector<uint8_t> bytes;
  qvplatform::Ipv4Endpoint from;
  Clock::time_point at;

  uint8_t kind() const { return bytes.empty() ? 0 : bytes[0]; }
  uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
  // Bytes 2..5 (0 when shorter).
  uint32_t number() const;
  // Bytes 10..17, the user id of a control datagram; bytes beyond a short
  // datagram's end read as zero, as the client reads them.
  int64_t control_uid() const;
  // A data datagram of at least 23 bytes.
  bool IsData() const;
  // Its fields beyond the header (IsData only).
  Frame frame() const;
};

// True when bytes 6..9 of a datagram of at least 10 bytes are the signature
// of bytes 0..5 with `token`.
bool SignedWith(const std::vector<uint8_t>& bytes, uint32_t token);

// "127.0.0.1:47000".
std::string EndpointText(const qvplatform::Ipv4Endpoint& endpoint);

// Hex bytes separated by blanks.
std::string HexBytes(const uint8_t* bytes, size_t length);

class ProbeClient {
 public:
  // Opens its socket at once; ok() says whether that worked.
  ProbeClient(std::string name, const qvplatform::Ipv4Endpoint& server, const User& user,
              Transcript* transcript, const Deadline* deadline);
  ~ProbeClient();
  ProbeClient(const ProbeClient&) = delete;
  ProbeClient& operator=(const ProbeClient&) = delete;

  bool ok() const { return socket_ != qvplatform::kInvalidSocket; }
  const User& user() const { return user_; }
  const std::string& name() const { return name_; }

  // Sends exactly these bytes to the server.
  void SendBytes(const uint8_t* bytes, uint32_t length);
  void SendBytes(const std::vector<uint8_t>& bytes) {
    SendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // An 18-byte control datagram with the user's id, signed with `token`.
  void SendControl(uint8_t kind, uint32_t number, uint32_t token);
  void SendControl(uint8_t kind, uint32_t number) { SendControl(kind, number, user_.token); }

  // One connect request, then waits up to `wait_ms` for a connect response
  // naming the user id, accepted as the client accepts it (10 bytes at
  // least); other datagrams that come meanwhile are kept for
  // Receive. True with the response in *response when one came.
  bool Connect(uint32_t wait_ms, Incoming* response);
  // What came before the last connect response that Connect took.
  const std::vector<Incoming>& before_response() const { return before_response_; }
  // Connect with the client's retries: up to `attempts` requests, each
  // waiting `wait_ms`.
  bool ConnectWithRetries(int attempts, uint32_t wait_ms, Incoming* response);

  // Sends the next data datagram: first (with copy_before) the previous one
  // again, as the client does, then this one, numbered next_number(). It is
  // kept in the ring of the last 16 for the server's resend requests.
  // Returns its number.
  uint32_t SendFrame(const Frame& frame, bool copy_before = true);
  // Numbers and keeps the next frame without sending it, as if the network
  // had lost it: the server should ask for it. Returns its number.
  uint32_t LoseFrame(const Frame& frame);
  // The next data number; Skip leaves numbers out, as if they were lost.
  uint32_t next_number() const { return next_number_; }
  void Skip(uint32_t count) { next_number_ += count; }
  // The bytes of the data datagram numbered `number`, from the ring; empty
  // when it is no longer held.
  std::vector<uint8_t> Held(uint32_t number) const;

  // The next datagram that came, waiting up to `wait_ms`. With
  // answer_requests set (the default), a resend request of the server is
  // answered from the ring before it is returned, as the client answers it.
  bool Receive(uint32_t wait_ms, Incoming* out);
  // Everything that comes until nothing has come for `quiet_ms`, or `max_ms`
  // have passed; Drain(0, 0) takes what is queued now.
  std::vector<Incoming> Drain(uint32_t quiet_ms, uint32_t max_ms);

  void set_answer_requests(bool on) { answer_requests_ = on; }
  // With request_gaps set, data that come with a gap make the client ask
  // for the missing numbers as the library's client does: at most the 16
  // below the new number, each request twice.
  void set_request_gaps(bool on) { request_gaps_ = on; }
  // Drops this share (0 to 1) of the data datagrams that come, as a lossy
  // link would: never the first one, nor one it asked for. Seeded, so a run
  // is repeatable. A dropped datagram is in the transcript but not returned.
  void set_drop(double share, uint32_t seed);
  uint32_t dropped() const { return static_cast<uint32_t>(dropped_.size()); }
  // Dropped numbers that came again later (answers to its requests).
  uint32_t recovered() const { return recovered_; }
  // Numbers it asked for, and request datagrams sent.
  uint32_t asked() const { return static_cast<uint32_t>(asked_.size()); }
  // Datagrams that came from anywhere but the server's address and port;
  // they are counted and dropped.
  uint32_t foreign() const { return foreign_; }
  // Resend requests of the server this client answered, and those it could
  // not (the number was no longer held).
  uint32_t requests_answered() const { return requests_answered_; }
  uint32_t requests_unheld() const { return requests_unheld_; }

 private:
  struct Slot {
    uint32_t number = 0;
    std::vector<uint8_t> bytes;  // empty: nothing held
  };
  bool ReceiveOne(uint32_t wait_ms, Incoming* out);
  void Answer(const Incoming& request);
  // Loss and gap requests for a data datagram that came; false when it is
  // dropped.
  bool TakeData(const Incoming& data);
  // Numbers the frame, signs it and keeps it in the ring.
  const std::vector<uint8_t>& Keep(const Frame& frame);

  std::string name_;
  qvplatform::Ipv4Endpoint server_;
  User user_;
  Transcript* transcript_;
  const Deadline* deadline_;
  qvplatform::SocketHandle socket_ = qvplatform::kInvalidSocket;
  uint32_t next_number_ = 0;
  Slot ring_[16];
  std::vector<Incoming> kept_;  // came during Connect, not yet received
  std::vector<Incoming> before_response_;
  bool answer_requests_ = true;
  uint32_t foreign_ = 0;
  uint32_t requests_answered_ = 0;
  uint32_t requests_unheld_ = 0;
  bool request_gaps_ = false;
  double drop_share_ = 0.0;
  std::mt19937 drop_random_;
  qvnet::ReceiveWindow window_;
  std::set<uint32_t> dropped_;
  std::set<uint32_t> asked_;
  std::set<uint32_t> recovered_numbers_;
  uint32_t recovered_ = 0;
};

}  // namespace qvcheck

#endif  // QVNT_TOOLS_QVNT_CHECK_PROBE_CLIENT_H_
