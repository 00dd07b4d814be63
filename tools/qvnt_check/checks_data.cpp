// Data, resend-answer and server-request checks.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "tools/qvnt_check/check_streams.h"
#include "tools/qvnt_check/checks.h"

namespace qvcheck {
namespace {

constexpr uint32_t kMaxPayload = qvnet::kMaxPayload;

CheckResult DataPassOn(CheckContext& context) {
  // Each check builds its own Route, so no client carries over from another check; a failed
  // connect is a skip, since the check could not start.
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  // Lengths from the smallest to the largest the client sends.
  const uint32_t lengths[] = {1, 2, 23, 160, 320, 999, kMaxPayload};
  std::vector<Incoming> got;
  uint32_t index = 0;
  for (uint32_t length : lengths) {
    // Three frames per length, 21 in all with indexes 0..20, sent without pausing; the lambda
    // below maps index i back to lengths[i / 3], so index 14 gets 320.
    for (int i = 0; i < 3; ++i) {
      route.sender().SendFrame(MakeFrame(context.marker, index++, length));
    }
  }
  // One collect after all sending, so the whole burst must be passed on before the receiver goes
  // quiet for kQuietMs.
  got = route.Collect();
  const StreamReport report = JudgeStream(context, got, 0, index,
                                          [&lengths](uint32_t i) { return lengths[i / 3]; });
  const std::string where = context.relay ? "relayed to the other client" : "echoed to the sender";
  if (!report.Whole()) {
    return Failed(std::to_string(index) + " frames " + where +
                      " with payload, uid, hdrWord and hdrByte unchanged",
                  report.Problems());
  }
  return Passed(std::to_string(index) + " frames of 1 to 1005 bytes " + where + ", unchanged");
}

CheckResult DataNotToSender(CheckContext& context) {
  // In echo mode data are meant to come back, so this rule has nothing to test.
  if (!context.relay) return Skipped("echo mode: data go back to their sender");
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  // The return value is not needed: what reached the sender goes into sender_got through Collect.
  route.SendAndCollect(0, 10, 48);
  // A further read of up to 500 ms, ending after 250 ms of quiet, catches frames the server sends
  // back to the sender late.
  const std::vector<Incoming> more = route.sender().Drain(kQuietMs, kQuietMs * 2);
  route.sender_got.insert(route.sender_got.end(), more.begin(), more.end());
  const StreamReport own = JudgeStream(context, route.sender_got, 0, 10, 48);
  // A damaged frame counts too: anything of this stream that reached the sender fails, and the
  // failure text counts every index that came.
  if (own.arrived != 0 || !own.damaged.empty()) {
    return Failed("none of the sender's own frames back at the sender",
                  std::to_string(10 - own.missing.size()) + " of its 10 frames came back");
  }
  return Passed("none of 10 frames came back to their sender");
}

CheckResult DataNumbering(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  const std::vector<Incoming> got = route.SendAndCollect(0, 30, 20);
  const StreamReport report = JudgeStream(context, got, 0, 30, 20);
  // numbers holds every data datagram that came, repeats and other streams' included, since the
  // counter belongs to the connection; with fewer than two there is no step to judge.
  if (report.numbers.size() < 2) return Skipped("fewer than 2 data datagrams came");
  std::string where;
  if (!OneUpEach(report.numbers, &where)) {
    return Failed("numbers one up each", where);
  }
  return Passed("numbers " + std::to_string(report.numbers.front()) + " to " +
                std::to_string(report.numbers.back()) + ", one up each");
}

CheckResult DataDuplicates(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  // Each frame goes out twice (the client's copy before the next); every
  // fifth a third time at once, and every fourth an older one again, a few
  // datagrams later, as a duplicating or reordering network would.
  ProbeClient& sender = route.sender();
  // Trace: i = 0, 5, 10 and 15 get a third copy at once; i = 3, 7, 11, 15 and 19 also resend the
  // held datagram numbered three below the one just sent.
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t number = sender.SendFrame(MakeFrame(context.marker, i, 30));
    if (i % 5 == 0) sender.SendBytes(sender.Held(number));
    if (i >= 3 && i % 4 == 3) sender.SendBytes(sender.Held(number - 3));
  }
  const std::vector<Incoming> got = route.Collect();
  const StreamReport report = JudgeStream(context, got, 0, 20, 30);
  // Repeats are tested before Whole so a re-numbered frame gets its own message; distinct counts
  // every data number, other streams' included.
  if (!report.repeated.empty()) {
    // The same datagram repeated is allowed (a server may send the last one,
    // or every one, twice); the same frame under a second number is not.
    std::set<uint32_t> distinct(report.numbers.begin(), report.numbers.end());
    return Failed("each of 20 frames passed on under one number, though sent 2 or 3 times, "
                  "the third at once or a few datagrams later",
                  std::to_string(distinct.size()) + " numbers for 20 frames: " +
                      report.Problems());
  }
  if (!report.Whole()) return Failed("20 frames passed on once each", report.Problems());
  return Passed(
      "20 frames sent 2 or 3 times each (again at once and a few datagrams later) were passed "
      "on under one number each");
}

CheckResult DataLengths(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  // A payload of 0 bytes (never sent by the client): dropped, or passed on
  // whole.
  const std::vector<Incoming> empty = route.SendAndCollect(0, 1, 0);
  // Judged on its own with first 0 and count 1, so a 0-byte frame that never came is allowed and
  // only a changed one fails below.
  const StreamReport empty_report = JudgeStream(context, empty, 0, 1, 0);
  std::vector<Incoming> got;
  // Each frame's index equals its payload length, so the judge below uses the index as the length
  // and starts at 1.
  uint32_t length = 1;
  // In groups, so that no buffer on the way overflows.
  while (length <= kMaxPayload && !context.deadline->Passed()) {
    // Sixteen lengths per group, so the first group sends 1..16.
    for (int i = 0; i < 16 && length <= kMaxPayload; ++i, ++length) {
      route.sender().SendFrame(MakeFrame(context.marker, length, length));
    }
    // Each group is read before the next is sent: until 20 ms of quiet, at most 2000 ms.
    const std::vector<Incoming> more = route.receiver().Drain(20, 2000);
    got.insert(got.end(), more.begin(), more.end());
  }
  // A deadline that stops sending early leaves the unsent lengths missing, which fails the check.
  const std::vector<Incoming> rest = route.Collect();
  got.insert(got.end(), rest.begin(), rest.end());
  const StreamReport report =
      JudgeStream(context, got, 1, kMaxPayload, [](uint32_t index) { return index; });
  // The lengths from 1 up are judged first, so a 0-byte result is reported only when all of them
  // passed.
  if (!report.Whole()) {
    return Failed("every payload length from 1 to 1005 passed on whole", report.Problems());
  }
  if (!empty_report.damaged.empty()) {
    return Failed("a 0-byte payload dropped or passed on whole", empty_report.Problems());
  }
  // arrived is nonzero only when the 0-byte frame came under exactly one number.
  return Passed("1 to 1005 bytes all passed on whole; a 0-byte payload was " +
                std::string(empty_report.arrived != 0 ? "passed on" : "dropped"));
}

// A session with data, a gap and keep-alives: what does the server send?
CheckResult DataKinds(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  // Five frames of 100 bytes, then two keep-alives each sent with 7, then Skip(3), then four
  // frames of the largest payload with indexes 8..11.
  for (uint32_t i = 0; i < 5; ++i) route.sender().SendFrame(MakeFrame(context.marker, i, 100));
  route.sender().SendControl(qvnet::VOICE_MAGIC_KEEPALIVE, 7);
  route.sender().SendControl(qvnet::VOICE_MAGIC_KEEPALIVE, 7);
  route.sender().Skip(3);
  for (uint32_t i = 8; i < 12; ++i) {
    route.sender().SendFrame(MakeFrame(context.marker, i, kMaxPayload));
  }
  // Everything both clients got is examined: the receiver's datagrams, a further read of the
  // sender of up to 2000 ms, and what Collect put into sender_got in relay mode; in echo mode the
  // later read catches only late arrivals.
  std::vector<Incoming> got = route.Collect();
  const std::vector<Incoming> more = route.sender().Drain(kQuietMs, 2000);
  got.insert(got.end(), more.begin(), more.end());
  got.insert(got.end(), route.sender_got.begin(), route.sender_got.end());
  for (const Incoming& incoming : got) {
    const uint8_t kind = incoming.kind();
    const bool known = kind == qvnet::VOICE_MAGIC_RESPONSE || kind == qvnet::VOICE_MAGIC_DATA ||
                       kind == qvnet::VOICE_MAGIC_RESEND;
    // Data must hold at least kDataHeaderLength bytes and other kinds kMinDatagram, and none may
    // pass kMaxDatagram; the first datagram that breaks this fails the check.
    const uint32_t least =
        kind == qvnet::VOICE_MAGIC_DATA ? qvnet::kDataHeaderLength : qvnet::kMinDatagram;
    if (!known || incoming.length() < least || incoming.length() > qvnet::kMaxDatagram) {
      return Failed("only kinds 235, 237, 238 of 10 to 1028 bytes (data at least 23)",
                    Describe(incoming));
    }
  }
  return Passed(std::to_string(got.size()) +
                " datagrams, all of kinds 235, 237, 238 and sound "
                "lengths");
}

// Sends frames 0..19 to the receiver and keeps the first datagram that came
// under each number; false with a reason when too few came.
bool ReceiveTwenty(Route& route, std::map<uint32_t, Incoming>* by_number, std::string* why) {
  if (!route.Open(why)) return false;
  const std::vector<Incoming> got = route.SendAndCollect(0, 20, 60);
  for (const Incoming& incoming : got) {
    // Any data datagram is kept, of this stream or not, under its first arrival, so a repeat never
    // replaces the bytes a resend answer is compared with.
    if (incoming.IsData() && by_number->count(incoming.number()) == 0) {
      (*by_number)[incoming.number()] = incoming;
    }
  }
  // Sixteen distinct numbers are needed, the count of recent data a server must keep, so the
  // resend checks have enough history to ask about.
  if (by_number->size() < 16) {
    *why = "only " + std::to_string(by_number->size()) + " of 20 frames came";
    return false;
  }
  return true;
}

CheckResult ResendAnswer(CheckContext& context) {
  Route route(context);
  std::map<uint32_t, Incoming> sent;
  std::string why;
  if (!ReceiveTwenty(route, &sent, &why)) return Skipped(why);
  // The map is ordered, so its last key is the highest number that came.
  const uint32_t newest = sent.rbegin()->first;
  ProbeClient& client = route.receiver();
  std::string answered;
  // newest - 15 is the oldest of the last 16 and newest - 7 lies between them; a number absent
  // from the map, one that wrapped below zero included, is passed over.
  for (uint32_t number : {newest, newest - 15, newest - 7}) {
    const auto first = sent.find(number);
    if (first == sent.end()) continue;
    // Each request goes out twice, as a client copies every datagram; the server may answer either
    // or both.
    client.SendControl(qvnet::VOICE_MAGIC_RESEND, number);
    client.SendControl(qvnet::VOICE_MAGIC_RESEND, number);
    const std::vector<Incoming> got = client.Drain(kQuietMs, 2000);
    const std::string expected = "the " + std::to_string(first->second.length()) +
                                 " bytes first sent as number " + std::to_string(number) +
                                 ", byte for byte";
    bool found = false;
    // Every data datagram read must equal the first one under that number; identical repeats are
    // allowed, and any other data, of any number, fails.
    for (const Incoming& incoming : got) {
      if (!incoming.IsData()) continue;
      if (incoming.bytes != first->second.bytes) {
        const std::string what = incoming.number() != number
                                     ? "data numbered " + std::to_string(incoming.number())
                                     : "other bytes under number " + std::to_string(number);
        return Failed(expected, what);
      }
      found = true;
    }
    // Nothing came back for that number, so the failure describes what was read instead.
    if (!found) return Failed(expected, Describe(got));
    if (!answered.empty()) answered += ", ";
    answered += std::to_string(number);
  }
  return Passed("requests for " + answered +
                " (the newest and older of the last 16) answered "
                "byte for byte");
}

CheckResult ResendUnknown(CheckContext& context) {
  Route route(context);
  std::map<uint32_t, Incoming> sent;
  std::string why;
  if (!ReceiveTwenty(route, &sent, &why)) return Skipped(why);
  const uint32_t newest = sent.rbegin()->first;
  ProbeClient& client = route.receiver();
  // Numbers just above, a few above and far above the newest, each requested twice.
  for (uint32_t number : {newest + 1, newest + 5, newest + 100000}) {
    client.SendControl(qvnet::VOICE_MAGIC_RESEND, number);
    client.SendControl(qvnet::VOICE_MAGIC_RESEND, number);
  }
  const std::vector<Incoming> got = client.Drain(kQuietMs, 2000);
  // Any data datagram read during the wait fails, whatever its number.
  for (const Incoming& incoming : got) {
    if (incoming.IsData()) {
      return Failed("nothing for numbers never sent (" + std::to_string(newest + 1) + ", " +
                        std::to_string(newest + 5) + ", " + std::to_string(newest + 100000) + ")",
                    "data numbered " + std::to_string(incoming.number()));
    }
  }
  return Passed("requests for 3 numbers never sent got nothing");
}

// The sender sends frames 0..4, loses the next `lost` frames (it keeps
// them, as the client keeps every frame it sent), sends two more and
// answers the server's requests: what did the server ask for, and what did
// the receiver get?
struct GapRun {
  bool open = false;
  std::string why;
  uint32_t lost = 0;
  std::map<uint32_t, uint32_t> asked;  // number -> requests that came for it
  // Milliseconds from the first frame after the gap going out; -1 while no request has come.
  double first_request_ms = -1.0;
  double last_request_ms = -1.0;
  uint32_t answered = 0;  // requests the sender could answer
  std::vector<Incoming> received;
};

GapRun RunGap(CheckContext& context, uint32_t lost) {
  GapRun run;
  run.lost = lost;
  Route route(context);
  run.open = route.Open(&run.why);
  if (!run.open) return run;
  ProbeClient& sender = route.sender();
  for (uint32_t i = 0; i < 5; ++i) sender.SendFrame(MakeFrame(context.marker, i, 50));
  // The lost frames are only held, not sent, so the server sees the numbers jump past them while
  // the sender can still answer requests for them.
  for (uint32_t i = 5; i < 5 + lost; ++i) sender.LoseFrame(MakeFrame(context.marker, i, 50));
  // Request times are measured from here, just before the first frame after the gap.
  const Clock::time_point jump = Clock::now();
  // The copy before the first frame after the gap was lost as well.
  sender.SendFrame(MakeFrame(context.marker, 5 + lost, 50), false);
  sender.SendFrame(MakeFrame(context.marker, 6 + lost, 50));
  // This read of up to 3000 ms, ending after 250 ms of quiet, is when the server's requests reach
  // the sender; requests_answered is read only after it.
  std::vector<Incoming> at_sender = sender.Drain(kQuietMs, 3000);
  for (const Incoming& incoming : at_sender) {
    if (incoming.kind() != qvnet::VOICE_MAGIC_RESEND) continue;
    ++run.asked[incoming.number()];
    const double ms = std::chrono::duration<double, std::milli>(incoming.at - jump).count();
    if (run.first_request_ms < 0) run.first_request_ms = ms;
    run.last_request_ms = ms;
  }
  run.answered = sender.requests_answered();
  // In relay mode the data went to the receiver; in echo mode the same read holds both the
  // requests and the data that came back.
  if (context.relay) {
    run.received = route.Collect();
  } else {
    run.received = at_sender;
  }
  return run;
}

// A gap the sender can fill: 5, 6, 7.
constexpr uint32_t kSmallGap = 3;

CheckResult RequestsGap(CheckContext& context) {
  const GapRun run = RunGap(context, kSmallGap);
  if (!run.open) return Skipped(run.why);
  std::vector<uint32_t> not_asked;
  uint32_t most = 0;
  // Starts at the largest uint32_t so the first count found replaces it.
  uint32_t least = 0xFFFFFFFFu;
  // Every lost number 5..7 must be asked for at least once, and the request counts give the range:
  // 2, 3 and 2 requests read "each 2 to 3 times".
  for (uint32_t number = 5; number < 5 + kSmallGap; ++number) {
    const auto found = run.asked.find(number);
    if (found == run.asked.end()) {
      not_asked.push_back(number);
      continue;
    }
    most = std::max(most, found->second);
    least = std::min(least, found->second);
  }
  if (!not_asked.empty()) {
    return Failed("resend requests (238) for the skipped numbers 5, 6, 7",
                  run.asked.empty() ? "no resend request" : "none for " + ListNumbers(not_asked));
  }
  const std::string times = least == most
                                ? std::to_string(most) + " times"
                                : std::to_string(least) + " to " + std::to_string(most) + " times";
  return Passed("asked for 5, 6, 7, each " + times + ", " + Ms(run.first_request_ms) + " to " +
                Ms(run.last_request_ms) + " after the gap");
}

CheckResult RequestsAnswers(CheckContext& context) {
  const GapRun run = RunGap(context, kSmallGap);
  if (!run.open) return Skipped(run.why);
  // With no answer taken there is nothing to judge; requests.gap reports the missing requests.
  if (run.answered == 0) return Skipped("the server asked for nothing (see requests.gap)");
  // Frames 0..9 (7 + kSmallGap makes 10) of 50 bytes, the lost ones included, must each come once
  // and unchanged.
  const StreamReport report = JudgeStream(context, run.received, 0, 7 + kSmallGap, 50);
  if (!report.Whole()) {
    return Failed("frames 0 to 9 passed on, 5..7 once the sender's answers came",
                  report.Problems());
  }
  return Passed(std::to_string(run.answered) +
                " answers taken; frames 5..7 passed on after them, the rest in order");
}

CheckResult RequestsRecentOnly(CheckContext& context) {
  // Forty lost frames, 5..44, put most of the gap beyond the 16 the sender still holds.
  const uint32_t lost = 40;
  const GapRun run = RunGap(context, lost);
  if (!run.open) return Skipped(run.why);
  if (run.asked.empty()) return Skipped("the server asked for nothing (see requests.gap)");
  // After sending number 45 the client holds 30..45.
  const uint32_t newest = 5 + lost;
  std::vector<uint32_t> too_old;
  for (const auto& entry : run.asked) {
    // Example: a request for 29 is 16 below 45 and too old; 30 is 15 below and allowed.
    if (newest - entry.first > 15) too_old.push_back(entry.first);
  }
  if (!too_old.empty()) {
    return Failed("requests only for numbers the client still holds (" +
                      std::to_string(newest - 15) + " to " + std::to_string(newest - 1) + ")",
                  "requests for " + ListNumbers(too_old) + " too");
  }
  return Passed("asked for " + std::to_string(run.asked.begin()->first) + " to " +
                std::to_string(run.asked.rbegin()->first) + " only");
}

}  // namespace

const std::vector<Check>& DataChecks() {
  // Within the data family the checks run in this table's order; data.lengths gets 20000 ms, the
  // most here, for its many grouped sends.
  static const std::vector<Check> checks = {
      {"data.pass-on", Level::kMust, "Data and numbering",
       "data are passed on as the mode says (echo: back to the sender; relay: to the other "
       "clients) with payload, uid, hdrWord and hdrByte unchanged",
       8000, DataPassOn},
      {"data.not-to-sender", Level::kMust, "Data and numbering",
       "relay mode: a client's data go to every other client, not back to it", 8000,
       DataNotToSender},
      {"data.numbering", Level::kMust, "Rules for a server",
       "must 4: number the data sent to each client from one counter per connection, one up "
       "per datagram",
       8000, DataNumbering},
      {"data.duplicates", Level::kMust, "Rules for a server",
       "must 5: expect every data datagram of a client twice (the copy before the next); drop "
       "duplicates by number",
       8000, DataDuplicates},
      {"data.lengths", Level::kMust, "The kinds",
       "a client sends payloads of 1 to 1005 bytes: every length is passed on whole", 20000,
       DataLengths},
      {"data.kinds", Level::kMust, "Rules for a server",
       "must 3 and must not 1: send only kinds 235, 237 and 238, of 10 to 1028 bytes, data at "
       "least 23",
       8000, DataKinds},
      {"resend.answer", Level::kMust, "Rules for a server",
       "must 4: keep at least the last 16 data sent to each client and answer its resend "
       "requests with the datagram asked for, byte for byte",
       10000, ResendAnswer},
      {"resend.unknown", Level::kMust, "Resend requests",
       "a request for a number never sent is answered with nothing, not with other data", 8000,
       ResendUnknown},
      {"requests.gap", Level::kShould, "Resend requests",
       "the server asks: a server that sees a gap asks for the missing numbers (238), promptly "
       "(the client keeps only 16)",
       8000, RequestsGap},
      {"requests.answers", Level::kShould, "Resend requests",
       "the client answers a request byte for byte; the server takes the answer as the "
       "missing datagram and passes it on",
       8000, RequestsAnswers},
      {"requests.recent-only", Level::kShould, "Rules for a server",
       "should not 1: ask a client for datagrams older than its last 16 (it sends nothing "
       "back)",
       8000, RequestsRecentOnly},
  };
  return checks;
}

}  // namespace qvcheck
