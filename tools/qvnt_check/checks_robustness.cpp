// Robustness and loss-recovery checks.
#include <random>

#include "protocol/datagram.h"
#include "tools/qvnt_check/check_streams.h"
#include "tools/qvnt_check/checks.h"
#include "util/byte_order.h"

namespace qvcheck {
namespace {

// Datagram lengths swept: up to this many bytes, beyond the longest allowed.
constexpr uint32_t kLongestJunk = 1100;

// Frames 0..4 go through before the trouble, 5..9 after it: the server must
// still serve, with the receiver's numbering going on one up.
class SteadyStream {
 public:
  explicit SteadyStream(CheckContext& context) : context_(context), route_(context) {}

  bool Open(std::string* why) {
    if (!route_.Open(why)) return false;
    before_ = route_.SendAndCollect(0, 5, 80);
    return true;
  }
  Route& route() { return route_; }

  // After the trouble: passed, or failed naming `trouble`.
  CheckResult Judge(const std::string& trouble, const std::string& passed) {
    std::vector<Incoming> got = before_;
    const std::vector<Incoming> after = route_.SendAndCollect(5, 5, 80);
    got.insert(got.end(), after.begin(), after.end());
    const StreamReport report = JudgeStream(context_, got, 0, 10, 80);
    const StreamReport after_report = JudgeStream(context_, after, 5, 5, 80);
    if (after_report.arrived == 0 && after_report.damaged.empty()) {
      // Stopped, or only dropping? A new client's connect request tells.
      std::string came = "none of frames 5..9; " + StillAnswering(context_);
      if (JudgeStream(context_, before_, 0, 5, 80).arrived == 0) {
        came += " (" + after_report.mode_hint + ")";
      }
      return Failed("frames 5..9 of another client passed on after " + trouble, came);
    }
    if (!report.Whole()) {
      return Failed("another client's stream undisturbed by " + trouble, report.Problems());
    }
    std::string where;
    if (!OneUpEach(report.numbers, &where)) {
      return Failed("another client's numbers one up each across " + trouble, where);
    }
    // And a newcomer is still answered.
    std::unique_ptr<ProbeClient> newcomer = NewClient(context_, "N", context_.second);
    std::string why;
    if (!ConnectClient(*newcomer, &why)) {
      return Failed("a connect request answered after " + trouble, why);
    }
    return Passed(passed);
  }

 private:
  CheckContext& context_;
  Route route_;
  std::vector<Incoming> before_;
};

// Junk of `length` bytes: kind and contents from the generator, byte 0 set
// to `kind` when there is one.
std::vector<uint8_t> Junk(std::mt19937& random, uint32_t length, uint8_t kind) {
  std::vector<uint8_t> bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  if (length > 0) bytes[0] = kind;
  if (length > 1) bytes[1] = 0;
  return bytes;
}

CheckResult RobustLengths(CheckContext& context) {
  SteadyStream stream(context);
  std::string why;
  if (!stream.Open(&why)) return Skipped(why);
  // From an address that never connected: every length, the kinds of the
  // protocol in turn; a few lengths at a time, so that the server's survival
  // can be told after each group.
  std::unique_ptr<ProbeClient> stranger = NewClient(context, "J", context.first);
  std::mt19937 random(static_cast<uint32_t>(context.marker));
  const uint32_t groups[][2] = {
      {0, 0}, {1, 9}, {10, 23}, {24, qvnet::kMaxDatagram}, {qvnet::kMaxDatagram + 1, kLongestJunk}};
  for (const auto& group : groups) {
    for (uint32_t length = group[0]; length <= group[1]; ++length) {
      stranger->SendBytes(Junk(random, length, static_cast<uint8_t>(234 + length % 5)));
    }
    std::unique_ptr<ProbeClient> probe = NewClient(context, "P", context.first);
    if (!ConnectClient(*probe, &why)) {
      return Failed("the server still serving after datagrams of " + std::to_string(group[0]) +
                        (group[0] == group[1] ? "" : " to " + std::to_string(group[1])) + " bytes",
                    "no connect response after them: the server stopped");
    }
  }
  return stream.Judge("datagrams of every length from 0 to 1100 bytes",
                      "datagrams of 0 to 1100 bytes from a stranger changed nothing");
}

CheckResult RobustKinds(CheckContext& context) {
  SteadyStream stream(context);
  std::string why;
  if (!stream.Open(&why)) return Skipped(why);
  std::unique_ptr<ProbeClient> stranger = NewClient(context, "J", context.first);
  std::mt19937 random(static_cast<uint32_t>(context.marker) + 1);
  for (uint32_t length : {10u, 18u, 24u}) {
    for (uint32_t kind = 0; kind < 256; ++kind) {
      std::vector<uint8_t> bytes = Junk(random, length, static_cast<uint8_t>(kind));
      qvnet::SignHeader(bytes.data(), context.first.token);
      stranger->SendBytes(bytes);
    }
  }
  return stream.Judge("every kind byte 0 to 255", "every kind byte 0..255 changed nothing");
}

CheckResult RobustSignatures(CheckContext& context) {
  SteadyStream stream(context);
  std::string why;
  if (!stream.Open(&why)) return Skipped(why);
  ProbeClient& sender = stream.route().sender();
  // Keep-alives, resend requests and the next data datagram, each with a
  // broken signature, from the connected sender.
  uint8_t bad[qvnet::kControlLength];
  for (uint8_t kind : {qvnet::VOICE_MAGIC_KEEPALIVE, qvnet::VOICE_MAGIC_RESEND}) {
    for (uint32_t number = 0; number < 8; ++number) {
      qvnet::BuildControlDatagram(bad, kind, number, sender.user().uid, sender.user().token);
      bad[qvnet::kSignatureOffset] ^= 0xFF;
      sender.SendBytes(bad, qvnet::kControlLength);
    }
  }
  // The next frame's datagram with a broken signature: a server that checks
  // drops it, one that does not takes it; either way the frame must come once.
  std::vector<uint8_t> next = sender.Held(sender.LoseFrame(MakeFrame(context.marker, 5, 80)));
  next[qvnet::kSignatureOffset + 1] ^= 0xFF;
  sender.SendBytes(next);
  // LoseFrame used the number of frame 5: send it properly now, then 6..9.
  sender.SendBytes(sender.Held(sender.next_number() - 1));
  std::vector<Incoming> before = stream.route().Collect();
  for (uint32_t i = 6; i < 10; ++i) sender.SendFrame(MakeFrame(context.marker, i, 80));
  std::vector<Incoming> after = stream.route().Collect();
  after.insert(after.begin(), before.begin(), before.end());
  const StreamReport report = JudgeStream(context, after, 5, 5, 80);
  if (!report.Whole()) {
    return Failed("frames 5..9 passed on once each despite datagrams with broken signatures",
                  report.Problems());
  }
  std::unique_ptr<ProbeClient> newcomer = NewClient(context, "N", context.second);
  if (!ConnectClient(*newcomer, &why)) {
    return Failed("a connect request answered after broken signatures", why);
  }
  return Passed("17 datagrams with broken signatures changed nothing");
}

CheckResult RobustStranger(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  // Well-formed, signed data from an address that never connected.
  std::unique_ptr<ProbeClient> stranger = NewClient(context, "J", context.first);
  for (uint32_t i = 0; i < 5; ++i) stranger->SendFrame(MakeFrame(context.marker, 100 + i, 64));
  const std::vector<Incoming> at_receiver = route.Collect();
  const std::vector<Incoming> at_stranger = stranger->Drain(kQuietMs, 1000);
  const StreamReport relayed = JudgeStream(context, at_receiver, 100, 5, 64);
  const StreamReport echoed = JudgeStream(context, at_stranger, 100, 5, 64);
  if (relayed.arrived != 0 || echoed.arrived != 0) {
    return Failed("data from an address that never connected passed on to nobody",
                  std::to_string(relayed.arrived) + " relayed to a connected client, " +
                      std::to_string(echoed.arrived) + " echoed to the stranger");
  }
  return Passed("5 data datagrams from a stranger went nowhere");
}

CheckResult RobustKeepAlive(CheckContext& context) {
  SteadyStream stream(context);
  std::string why;
  if (!stream.Open(&why)) return Skipped(why);
  ProbeClient& sender = stream.route().sender();
  // The client's pair, twice, as after two minutes.
  for (int pair = 0; pair < 2; ++pair) {
    const uint32_t number = qvnet::RandomNumber();
    sender.SendControl(qvnet::VOICE_MAGIC_KEEPALIVE, number);
    sender.SendControl(qvnet::VOICE_MAGIC_KEEPALIVE, number);
  }
  const std::vector<Incoming> answers = sender.Drain(kQuietMs, 1000);
  for (const Incoming& incoming : answers) {
    if (incoming.kind() != qvnet::VOICE_MAGIC_DATA &&
        incoming.kind() != qvnet::VOICE_MAGIC_RESEND) {
      return Failed("no answer to keep-alives (the client expects none)", Describe(incoming));
    }
  }
  return stream.Judge("keep-alives", "keep-alives taken silently; the stream went on");
}

CheckResult RobustBurst(CheckContext& context) {
  // A bursts 10 000 datagrams the server must take but pass on to no one
  // (keep-alives and copies of its last data datagram); meanwhile B sends 50
  // frames to C (B itself in echo mode), answering the server's requests
  // and asking for its own gaps as the client does.
  std::unique_ptr<ProbeClient> burster = NewClient(context, "A", context.first);
  std::unique_ptr<ProbeClient> talker = NewClient(context, "B", context.second);
  std::unique_ptr<ProbeClient> listener;
  if (context.relay) listener = NewClient(context, "C", context.first);
  std::string why;
  if (!ConnectClient(*burster, &why) || !ConnectClient(*talker, &why) ||
      (listener && !ConnectClient(*listener, &why))) {
    return Skipped(why);
  }
  ProbeClient& receiver = listener ? *listener : *talker;
  receiver.set_request_gaps(true);
  burster->SendFrame(MakeFrame(context.marker, 1000, 40));
  const std::vector<uint8_t> last = burster->Held(0);
  uint8_t keep_alive[qvnet::kControlLength];
  qvnet::BuildControlDatagram(keep_alive, qvnet::VOICE_MAGIC_KEEPALIVE, 1, context.first.uid,
                              context.first.token);
  constexpr uint32_t kBurst = 10000;
  constexpr uint32_t kFrames = 50;
  std::vector<Incoming> got;
  for (uint32_t i = 0; i < kBurst && !context.deadline->Passed(); ++i) {
    if (i % 2 == 0) {
      burster->SendBytes(keep_alive, qvnet::kControlLength);
    } else {
      burster->SendBytes(last);
    }
    if (i % (kBurst / kFrames) == 0) {
      talker->SendFrame(MakeFrame(context.marker, i / (kBurst / kFrames), 100));
      std::vector<Incoming> more = receiver.Drain(0, 0);
      got.insert(got.end(), more.begin(), more.end());
      if (listener) talker->Drain(0, 0);  // answers the server's requests
    }
  }
  // Frames after the burst, so that a frame lost at its end is asked for.
  // A slow server may still be working through the burst's backlog, with
  // its receive buffer full: each goes out once the last has been taken,
  // or else the frames meant to show a gap could be lost in the same way.
  for (uint32_t i = kFrames; i < kFrames + 3; ++i) {
    if (listener) talker->Drain(20, 200);
    std::vector<Incoming> more = receiver.Drain(50, 300);
    got.insert(got.end(), more.begin(), more.end());
    talker->SendFrame(MakeFrame(context.marker, i, 100));
  }
  for (int round = 0; round < 3; ++round) {
    if (listener) talker->Drain(20, 200);
    std::vector<Incoming> more = receiver.Drain(kQuietMs / 3, 2000);
    got.insert(got.end(), more.begin(), more.end());
  }
  const StreamReport report = JudgeStream(context, got, 0, kFrames, 100);
  const std::string recovered = receiver.asked() + talker->requests_answered() == 0
                                    ? ""
                                    : " (" + std::to_string(talker->requests_answered()) +
                                          " recovered by the server's requests, " +
                                          std::to_string(receiver.asked()) +
                                          " numbers asked for by the receiver)";
  if (!report.missing.empty() || !report.damaged.empty()) {
    std::string came = report.Problems() + recovered;
    if (report.arrived != 0 && !report.missing.empty()) came += "; " + StillAnswering(context);
    return Failed("all 50 frames of another client passed on during a burst of 10000 datagrams",
                  came);
  }
  return Passed("50 of 50 frames came through a burst of 10000 datagrams" + recovered);
}

CheckResult RecoveryLoss(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  constexpr double kShare = 0.1;
  constexpr uint32_t kFrames = 200;
  ProbeClient& receiver = route.receiver();
  receiver.set_request_gaps(true);
  receiver.set_drop(kShare, static_cast<uint32_t>(context.marker));
  std::vector<Incoming> got;
  for (uint32_t i = 0; i < kFrames + 3 && !context.deadline->Passed(); ++i) {
    // The last few frames, sent only so that a loss just before them is
    // noticed, are not dropped.
    if (i == kFrames) receiver.set_drop(0.0, 0);
    route.sender().SendFrame(MakeFrame(context.marker, i, 120));
    // Paced, as a voice stream is (every 20 ms) but faster: a server must
    // keep up, not catch up with a backlog beyond what it holds.
    const std::vector<Incoming> more = receiver.Drain(4, 4);
    got.insert(got.end(), more.begin(), more.end());
  }
  const std::vector<Incoming> rest = route.Collect();
  got.insert(got.end(), rest.begin(), rest.end());
  const StreamReport report = JudgeStream(context, got, 0, kFrames, 120);
  const std::string counts = "dropped " + std::to_string(receiver.dropped()) + " of " +
                             std::to_string(kFrames) + " (10%), got " +
                             std::to_string(receiver.recovered()) + " back by asking";
  if (receiver.recovered() < receiver.dropped() || !report.Whole()) {
    return Failed("every dropped frame got back by asking for it, intact",
                  counts + (report.Whole() ? "" : "; " + report.Problems()));
  }
  return Passed(counts);
}

}  // namespace

const std::vector<Check>& RobustnessChecks() {
  static const std::vector<Check> checks = {
      {"robust.lengths", Level::kMust, "Transport",
       "datagrams of any length, 0 to 1100 bytes, from anyone neither stop the server nor "
       "disturb another client's stream",
       15000, RobustLengths},
      {"robust.kinds", Level::kMust, "Transport",
       "datagrams with any kind byte, 0 to 255, neither stop the server nor disturb another "
       "client's stream",
       15000, RobustKinds},
      {"robust.signatures", Level::kMust, "Rules for a server",
       "may verify and drop: datagrams with broken signatures neither stop the server nor "
       "disturb the stream",
       15000, RobustSignatures},
      {"robust.stranger", Level::kMust, "Rules for a server",
       "must 6 and must not 2: data from an address that never connected go to nobody", 8000,
       RobustStranger},
      {"robust.keepalive", Level::kMust, "Keep-alives",
       "keep-alives are taken without an answer and change nothing in the session", 15000,
       RobustKeepAlive},
      {"robust.burst", Level::kMust, "Rules for a server",
       "must 6: clients are told apart; a burst of 10000 datagrams from one costs another none "
       "of its frames",
       20000, RobustBurst},
      {"recovery.loss", Level::kMust, "Resend requests",
       "with a tenth of the data lost on the way to the client, every frame is got back by "
       "asking",
       20000, RecoveryLoss},
  };
  return checks;
}

}  // namespace qvcheck
