// What the checks share: connecting their clients, sending numbered frames
// from one client to the one that should get them (itself in echo mode,
// another in relay mode), and judging the stream that came.
#ifndef QVNT_TOOLS_QVNT_CHECK_CHECK_STREAMS_H_
#define QVNT_TOOLS_QVNT_CHECK_CHECK_STREAMS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/qvnt_check/checks.h"
#include "tools/qvnt_check/probe_client.h"

namespace qvcheck {

// How long a client waits for a connect response to one request, and how
// many requests it sends: one attempt of the library's client is 300 ms.
constexpr uint32_t kAnswerWaitMs = 300;
constexpr int kConnectAttempts = 3;
// How long the checks wait for datagrams that are due: once nothing has come
// for kQuietMs, nothing more is expected.
constexpr uint32_t kQuietMs = 250;

// A new client of the check, with the context's server and transcript.
std::unique_ptr<ProbeClient> NewClient(CheckContext& context, const char* name, const User& user);

// Connects a client as the library's client does (a few attempts); false
// with a reason in *why when no connect response naming its user came.
bool ConnectClient(ProbeClient& client, std::string* why, Incoming* response = nullptr);

// A sender and the client that gets its data: in echo mode the sender
// itself, in relay mode a second client (of the second user).
class Route {
 public:
  explicit Route(CheckContext& context);
  // Connects both; false with a reason in *why.
  bool Open(std::string* why);
  ProbeClient& sender() { return *sender_; }
  ProbeClient& receiver() { return receiver_ ? *receiver_ : *sender_; }

  // Sends frames index first .. first + count - 1 with `length` payload
  // bytes each (the client's copy before each), then collects what the
  // receiver gets until it is quiet. The sender is drained too (in relay
  // mode what it got is in sender_got).
  std::vector<Incoming> SendAndCollect(uint32_t first, uint32_t count, uint32_t length);
  std::vector<Incoming> Collect();
  std::vector<Incoming> sender_got;

 private:
  CheckContext& context_;
  std::unique_ptr<ProbeClient> sender_;
  std::unique_ptr<ProbeClient> receiver_;
};

// What came of a stream of frames.
struct StreamReport {
  uint32_t expected = 0;
  uint32_t arrived = 0;              // frames that came intact, each once
  std::vector<uint32_t> missing;     // frame indexes that never came
  std::vector<std::string> damaged;  // frames that came changed: what changed
  std::vector<uint32_t> repeated;    // frames passed on under more than one number
  std::vector<uint32_t> numbers;     // the numbers of the data datagrams, in order of arrival
  uint32_t others = 0;               // data datagrams not of this stream
  // When none of the frames came: which --mode the server may be in instead.
  std::string mode_hint;

  bool Whole() const { return missing.empty() && damaged.empty() && repeated.empty(); }
  // What came, as the end of "came ...": "3 of 5 frames, not 3, 4 (...)";
  // "frame 7 with payload byte 3 0x10 as 0x11"; empty when whole.
  std::string Problems() const;
};

// Judges the data datagrams among `got` against frames first..first+count-1
// of `length` payload bytes each, byte for byte and length for length. The
// same datagram again (same number, same bytes) is one arrival: a server may
// repeat what it sent; a frame under a second number is passed on twice.
StreamReport JudgeStream(const CheckContext& context, const std::vector<Incoming>& got,
                         uint32_t first, uint32_t count, uint32_t length);
// The same with each frame's payload length given by its index.
StreamReport JudgeStream(const CheckContext& context, const std::vector<Incoming>& got,
                         uint32_t first, uint32_t count,
                         const std::function<uint32_t(uint32_t index)>& length_of);

// Whether the distinct numbers go up by one each; if not, a text such as
// "5, 6, 0, 1" around the first step that does not.
bool OneUpEach(const std::vector<uint32_t>& numbers, std::string* where);

// "3, 4, 5" (at most `limit` items, then "...").
std::string ListNumbers(const std::vector<uint32_t>& numbers, size_t limit = 8);

// "a connect response (235) of 18 bytes for user 0", "data numbered 5 of
// 40 bytes" for each datagram (at most a few), or "nothing".
std::string Describe(const std::vector<Incoming>& got);
std::string Describe(const Incoming& incoming);

// After data that never came: whether the server still answers a new
// client's connect request, as words for a message ("datagrams dropped:
// the server still answers connect requests" or "the server stopped
// answering").
std::string StillAnswering(CheckContext& context);

// Milliseconds as text with one decimal.
std::string Ms(double ms);

}  // namespace qvcheck

#endif  // QVNT_TOOLS_QVNT_CHECK_CHECK_STREAMS_H_
