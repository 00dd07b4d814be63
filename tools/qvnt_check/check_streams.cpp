/*
 * Helpers every check shares: building results, making and connecting probe clients, sending
 * numbered frames along a Route, and judging what came back. A check makes a Route and calls Open,
 * which connects the sender first and then the relay receiver. It then sends with SendAndCollect,
 * or with its own SendFrame calls followed by Collect, and hands the datagrams to JudgeStream.
 * JudgeStream rebuilds each expected frame with MakeFrame from the context's marker and the frame
 * index carried in hdr_word. Its StreamReport, with Describe, ListNumbers and Ms, supplies the
 * words of a failure message. Every client shares the context's transcript and deadline.
 */
#include "tools/qvnt_check/check_streams.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "protocol/wire_format.h"

namespace qvcheck {

CheckResult Passed(std::string detail) {
  CheckResult result;
  result.outcome = Outcome::kPassed;
  result.detail = std::move(detail);
  return result;
}

// A failed result carries only expected and came; detail stays empty.
CheckResult Failed(std::string expected, std::string came) {
  CheckResult result;
  result.outcome = Outcome::kFailed;
  result.expected = std::move(expected);
  result.came = std::move(came);
  return result;
}

CheckResult Skipped(std::string why) {
  CheckResult result;
  result.outcome = Outcome::kSkipped;
  result.detail = std::move(why);
  return result;
}

std::unique_ptr<ProbeClient> NewClient(CheckContext& context, const char* name, const User& user) {
  return std::make_unique<ProbeClient>(name, context.server, user, context.transcript,
                                       context.deadline);
}

bool ConnectClient(ProbeClient& client, std::string* why, Incoming* response) {
  // The socket is checked first, so a local socket failure is reported as that and not as a server
  // that stays silent.
  if (!client.ok()) {
    *why = "the checker could not open a UDP socket";
    return false;
  }
  // The answer lands in a local, so *response is written only on success and only when the caller
  // passed one; three attempts of 300 ms make about 900 ms at most.
  Incoming answer;
  if (client.ConnectWithRetries(kConnectAttempts, kAnswerWaitMs, &answer)) {
    if (response != nullptr) *response = answer;
    return true;
  }
  *why = "client " + client.name() + " (user " + std::to_string(client.user().uid) +
         ") got no connect response to " + std::to_string(kConnectAttempts) + " requests";
  return false;
}

// The sender is always client A of the first user; in echo mode receiver_ stays null and
// receiver() hands back the sender, so one client both sends and receives.
Route::Route(CheckContext& context) : context_(context) {
  sender_ = NewClient(context, "A", context.first);
  if (context.relay) receiver_ = NewClient(context, "B", context.second);
}

bool Route::Open(std::string* why) {
  // The receiver is tried only once the sender has connected, so *why holds the first failure; in
  // echo mode the null receiver counts as connected.
  if (!ConnectClient(*sender_, why)) return false;
  return !receiver_ || ConnectClient(*receiver_, why);
}

std::vector<Incoming> Route::SendAndCollect(uint32_t first, uint32_t count, uint32_t length) {
  // Sending stops once the deadline has passed, so fewer than count frames may go out; the indexes
  // run first, first + 1, and so on, each frame marked with the context's marker.
  for (uint32_t i = 0; i < count && !context_.deadline->Passed(); ++i) {
    sender_->SendFrame(MakeFrame(context_.marker, first + i, length));
  }
  return Collect();
}

std::vector<Incoming> Route::Collect() {
  // The receiver is read until it has been quiet for kQuietMs, within the bound the deadline's
  // Clamp(5000) gives. In relay mode the sender is then read without waiting, and whatever was
  // already there is added to sender_got, which grows over every call.
  std::vector<Incoming> got = receiver().Drain(kQuietMs, context_.deadline->Clamp(5000));
  if (receiver_) {
    std::vector<Incoming> more = sender_->Drain(0, 0);
    sender_got.insert(sender_got.end(), more.begin(), more.end());
  }
  return got;
}

std::string StreamReport::Problems() const {
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += "; ";
    text += part;
  };
  if (!missing.empty()) {
    // Damaged frames are not in missing, so they count among those that came. Example: expected 5
    // with 3 and 4 missing gives "3 of 5 frames, not 3, 4"; all 5 missing gives "none of 5
    // frames".
    const uint32_t came = expected - static_cast<uint32_t>(missing.size());
    add((came == 0 ? "none of " + std::to_string(expected) + " frames"
                   : std::to_string(came) + " of " + std::to_string(expected) +
                         " frames, not " + ListNumbers(missing)) +
        (mode_hint.empty() ? "" : " (" + mode_hint + ")"));
  }
  // At most three damage texts are listed; with five damaged, three are listed and then "2 more
  // frames changed".
  for (size_t i = 0; i < damaged.size() && i < 3; ++i) add(damaged[i]);
  if (damaged.size() > 3) add(std::to_string(damaged.size() - 3) + " more frames changed");
  if (!repeated.empty()) {
    add("frames passed on more than once, under new numbers (" + ListNumbers(repeated) + ")");
  }
  return text;
}

namespace {

std::string Hex8(uint32_t value) {
  char text[16];
  // %02x pads to at least two hex digits, so 5 reads 0x05; 16 bytes hold "0x", all eight digits of
  // any uint32_t and the terminator.
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// What differs between a frame and the one that was sent, or "".
std::string Difference(const Frame& sent, const Frame& came) {
  // Only payload length, hdr_byte and payload bytes are compared: JudgeStream has already matched
  // uid to the marker and uses hdr_word as the index itself.
  std::string text;
  if (came.payload.size() != sent.payload.size()) {
    text = "a payload of " + std::to_string(came.payload.size()) + " bytes, not " +
           std::to_string(sent.payload.size());
  }
  if (came.hdr_byte != sent.hdr_byte) {
    if (!text.empty()) text += ", ";
    text += "hdrByte " + Hex8(came.hdr_byte) + ", not " + Hex8(sent.hdr_byte);
  }
  // Only the first differing byte within the shorter payload is named. Example: sent 10 bytes, 8
  // came with byte 3 changed gives the length text, then payload byte 3.
  const size_t common = std::min(sent.payload.size(), came.payload.size());
  for (size_t i = 0; i < common; ++i) {
    if (sent.payload[i] != came.payload[i]) {
      if (!text.empty()) text += ", ";
      text += "payload byte " + std::to_string(i) + " " + Hex8(came.payload[i]) + ", not " +
              Hex8(sent.payload[i]);
      break;
    }
  }
  return text;
}

}  // namespace

StreamReport JudgeStream(const CheckContext& context, const std::vector<Incoming>& got,
                         uint32_t first, uint32_t count, uint32_t length) {
  // Wraps a fixed length into the per-index form, so both overloads judge the same way.
  return JudgeStream(context, got, first, count, [length](uint32_t) { return length; });
}

StreamReport JudgeStream(const CheckContext& context, const std::vector<Incoming>& got,
                         uint32_t first, uint32_t count,
                         const std::function<uint32_t(uint32_t index)>& length_of) {
  StreamReport report;
  report.expected = count;
  std::map<uint32_t, std::set<uint32_t>> numbers_of;  // frame index -> numbers
  std::map<uint32_t, std::vector<uint8_t>> bytes_of;  // number -> first bytes
  for (const Incoming& incoming : got) {
    // Datagrams that are not data are neither counted nor listed.
    if (!incoming.IsData()) continue;
    const uint32_t number = incoming.number();
    // Every data datagram's number is kept in arrival order, repeats and other streams' included;
    // this is what OneUpEach later sees.
    report.numbers.push_back(number);
    const Frame frame = incoming.frame();
    const uint32_t index = frame.hdr_word;
    // The unsigned subtraction makes one test cover both ends: with first 1 and count 1005, index
    // 0 wraps to the largest uint32_t, which is not below 1005, so that frame counts among others.
    if (frame.uid != static_cast<int64_t>(context.marker) || index - first >= count) {
      ++report.others;
      continue;
    }
    // Keyed by number alone: a repeat is compared with the first datagram's bytes, not with
    // MakeFrame, and never counts as a second arrival.
    const auto seen = bytes_of.find(number);
    if (seen != bytes_of.end()) {
      // The same number again: an answer to a resend request, byte for byte.
      if (seen->second != incoming.bytes) {
        report.damaged.push_back("number " + std::to_string(number) +
                                 " came twice with different bytes");
      }
      continue;
    }
    bytes_of[number] = incoming.bytes;
    // The expected frame is rebuilt from the marker, the received index and that index's length,
    // so each frame is judged only against what its own index should hold.
    const Frame sent = MakeFrame(context.marker, index, length_of(index));
    const std::string difference = Difference(sent, frame);
    if (!difference.empty()) {
      report.damaged.push_back("frame " + std::to_string(index) + " (number " +
                               std::to_string(number) + ") with " + difference);
    }
    // A damaged frame is recorded here too, so it is never missing.
    numbers_of[index].insert(number);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const auto found = numbers_of.find(first + i);
    if (found == numbers_of.end()) {
      report.missing.push_back(first + i);
    } else {
      ++report.arrived;
      if (found->second.size() > 1) report.repeated.push_back(first + i);
    }
  }
  // The loop counted every index seen; taking away repeated leaves frames that came under exactly
  // one number, damaged ones included. Example: count 5, indexes 0..3 came and 2 under two numbers
  // gives arrived 3, missing 4, repeated 2.
  report.arrived -= static_cast<uint32_t>(report.repeated.size());
  // Only a non-empty stream of which nothing came and nothing was damaged gets the hint naming the
  // other mode.
  if (report.arrived == 0 && report.damaged.empty() && count != 0) {
    report.mode_hint = context.relay
                           ? "if the server sends data back to their sender, run with --mode echo"
                           : "if the server relays data to the other clients, run with --mode relay";
  }
  return report;
}

bool OneUpEach(const std::vector<uint32_t>& numbers, std::string* where) {
  // Repeats are dropped first, keeping first-arrival order, so a server that sends a datagram
  // twice is not faulted; the unsigned addition lets the largest uint32_t followed by 0 count as
  // one up; empty or single input passes.
  std::vector<uint32_t> distinct;
  std::set<uint32_t> seen;
  for (uint32_t number : numbers) {
    if (seen.insert(number).second) distinct.push_back(number);
  }
  for (size_t i = 1; i < distinct.size(); ++i) {
    if (distinct[i] == distinct[i - 1] + 1) continue;
    // The text starts up to three numbers before the break and shows at most six. Example: 3, 4,
    // 5, 6, 0, 1 breaks at i = 4, so it starts at index 1: "4, 5, 6, 0, 1".
    const size_t from = i >= 3 ? i - 3 : 0;
    *where = ListNumbers(
        std::vector<uint32_t>(distinct.begin() + static_cast<std::ptrdiff_t>(from), distinct.end()),
        6);
    return false;
  }
  return true;
}

std::string ListNumbers(const std::vector<uint32_t>& numbers, size_t limit) {
  std::string text;
  for (size_t i = 0; i < numbers.size() && i < limit; ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  // A list longer than limit ends in ", ..." after its first limit numbers, e.g. ten numbers with
  // the default 8.
  if (numbers.size() > limit) text += ", ...";
  return text;
}

std::string Describe(const Incoming& incoming) {
  const std::string bytes = std::to_string(incoming.length()) + " bytes";
  // Each known kind is named only when long enough for its fields; a short one breaks out to the
  // plain "kind N of M bytes" text.
  switch (incoming.kind()) {
    case qvnet::VOICE_MAGIC_RESPONSE:
      if (incoming.length() < qvnet::kHeaderLength) break;
      return "a connect response (235) of " + bytes + " for user " +
             std::to_string(incoming.control_uid());
    case qvnet::VOICE_MAGIC_DATA:
      if (!incoming.IsData()) break;
      return "data numbered " + std::to_string(incoming.number()) + " of " + bytes;
    case qvnet::VOICE_MAGIC_RESEND:
      if (incoming.length() < qvnet::kHeaderLength) break;
      return "a resend request (238) for " + std::to_string(incoming.number()) + " of " + bytes;
    default:
      break;
  }
  return "kind " + std::to_string(incoming.kind()) + " of " + bytes;
}

std::string Describe(const std::vector<Incoming>& got) {
  if (got.empty()) return "nothing";
  std::string text;
  // At most three datagrams are described and the rest only counted: five give three texts and "
  // and 2 more".
  for (size_t i = 0; i < got.size() && i < 3; ++i) {
    if (i != 0) text += ", ";
    text += Describe(got[i]);
  }
  if (got.size() > 3) text += " and " + std::to_string(got.size() - 3) + " more";
  return text;
}

std::string StillAnswering(CheckContext& context) {
  // A fresh client with its own socket, client P of the second user, tells a server that drops
  // data apart from one that no longer answers at all; its connect attempts take up to about 900
  // ms.
  std::unique_ptr<ProbeClient> probe = NewClient(context, "P", context.second);
  std::string why;
  if (ConnectClient(*probe, &why)) {
    return "datagrams dropped: the server still answers connect requests";
  }
  return "the server stopped serving: " + why;
}

std::string Ms(double ms) {
  char text[32];
  // Example: 12.345 gives "12.3 ms".
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

}  // namespace qvcheck
