// Handshake and signing checks.
#include <chrono>

#include "protocol/datagram.h"
#include "tools/qvnt_check/check_streams.h"
#include "tools/qvnt_check/checks.h"

namespace qvcheck {
namespace {

// How long a first connect request may wait for its answer.
constexpr uint32_t kFirstAnswerMs = 1000;

// Gives the gap between two Clock time points in fractional milliseconds, so a 1.5 ms answer reads
// as 1.5 and is not cut down to 1 as an integer duration would be.
double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// "signed with token 0", "signed with another user's token" or "not signed
// with any token the checker knows".
std::string SignatureText(const CheckContext& context, const Incoming& incoming) {
  // Tries the known tokens in a fixed order: the first user's, then the second user's, then token
  // 0. The first one that matches names the result, so if both users share a token, the first user
  // is the one named.
  if (SignedWith(incoming.bytes, context.first.token)) {
    return "signed with user " + std::to_string(context.first.uid) + "'s token";
  }
  if (SignedWith(incoming.bytes, context.second.token)) {
    return "signed with user " + std::to_string(context.second.uid) + "'s token";
  }
  if (SignedWith(incoming.bytes, 0)) return "signed with token 0";
  // Reached only when none of the three candidate tokens matches the signature.
  return "a signature of no token the checker knows";
}

// Connects a new client as the first user and asks for three things: an answer within
// kFirstAnswerMs, an answer of kControlLength bytes, and no data datagram arriving ahead of it.
CheckResult HandshakeAnswer(CheckContext& context) {
  std::unique_ptr<ProbeClient> client = NewClient(context, "A", context.first);
  // The send time is taken before Connect, so the reported time covers the whole round trip of the
  // request.
  const Clock::time_point sent = Clock::now();
  Incoming response;
  const std::string expected = "a connect response (235) of 18 bytes naming user " +
                               std::to_string(context.first.uid) + " within " +
                               std::to_string(kFirstAnswerMs) + " ms";
  // On a timeout, whatever did arrive is drained without waiting, so the failure text shows what
  // the server sent instead.
  if (!client->Connect(kFirstAnswerMs, &response)) {
    std::vector<Incoming> got = client->Drain(0, 0);
    // A response too short to carry the whole user id is kept by Connect.
    return Failed(expected, Describe(got));
  }
  // Connect accepted this response, but a response of the wrong length still fails here.
  if (response.length() != qvnet::kControlLength) {
    return Failed(expected,
                  "a connect response of " + std::to_string(response.length()) + " bytes");
  }
  // Data before the answer is no answer: the client drops it (must not 2).
  for (const Incoming& early : client->before_response()) {
    if (early.IsData()) {
      return Failed("the connect response before any data (must not 2)",
                    Describe(early) + " before the connect response");
    }
  }
  // Measured up to the response's own arrival stamp rather than to now, so the checks above do not
  // add to the figure.
  return Passed("answered in " + Ms(MsBetween(sent, response.at)) + ": 18 bytes, user " +
                std::to_string(response.control_uid()));
}

// Opens a sender and receiver route and, if it opened, sends four frames of 32 bytes. A datagram
// from any other address or port, seen at either end, fails the check.
CheckResult HandshakeSource(CheckContext& context) {
  Route route(context);
  std::string why;
  const bool open = route.Open(&why);
  if (open) route.SendAndCollect(0, 4, 32);
  // The foreign counts are read even when Open failed, so a stray source seen during a failed open
  // still fails rather than skips.
  const uint32_t foreign = route.sender().foreign() + route.receiver().foreign();
  if (foreign != 0) {
    return Failed("everything from " + EndpointText(context.server),
                  std::to_string(foreign) + " datagrams from other addresses or ports");
  }
  // Skipping comes after the foreign test: a route that never opened proves nothing about sources
  // unless strangers already showed up.
  if (!open) return Skipped(why);
  return Passed("the connect response and the data came from " + EndpointText(context.server));
}

// Connects once through ConnectClient, then sends a second connect request from the same client.
// Only the second request is timed.
CheckResult HandshakeRepeat(CheckContext& context) {
  std::unique_ptr<ProbeClient> client = NewClient(context, "A", context.first);
  std::string why;
  if (!ConnectClient(*client, &why)) return Skipped(why);
  Incoming response;
  const Clock::time_point sent = Clock::now();
  if (!client->Connect(kFirstAnswerMs, &response)) {
    return Failed("a connect response to the repeated request within " +
                      std::to_string(kFirstAnswerMs) + " ms",
                  Describe(client->Drain(0, 0)));
  }
  return Passed("the repeated request was answered in " + Ms(MsBetween(sent, response.at)));
}

// Frames 0..3, a repeated connect request from the receiving client, then
// frames 4..7 (the sender's copy of 3 before 4, as the client sends it).
struct RepeatRun {
  // When open is false, why holds the reason, and callers turn the run into a skip.
  bool open = false;
  std::string why;
  std::vector<Incoming> before;
  std::vector<Incoming> after;
};

// Each repeat check calls this for a fresh run of its own, so neither shares a route or handshake
// with the other.
RepeatRun RunRepeat(CheckContext& context) {
  RepeatRun run;
  Route route(context);
  run.open = route.Open(&run.why);
  if (!run.open) return run;
  // Frames 0..3 of 40 bytes; what the receiver got is kept as before.
  run.before = route.SendAndCollect(0, 4, 40);
  Incoming response;
  // The repeated request comes from the receiver, whose numbering and duplicate state the callers
  // then examine.
  if (!route.receiver().Connect(kFirstAnswerMs, &response)) {
    run.open = false;
    // An unanswered repeat becomes a skip with this reason here; HandshakeRepeat is the check that
    // fails it.
    run.why = "the repeated connect request was not answered";
    return run;
  }
  run.after = route.SendAndCollect(4, 4, 40);
  return run;
}

// Compares the data numbers the receiver saw before and after its repeated request. The numbering
// must go on rather than restart.
CheckResult HandshakeRepeatKeepsNumbering(CheckContext& context) {
  const RepeatRun run = RunRepeat(context);
  if (!run.open) return Skipped(run.why);
  const StreamReport before = JudgeStream(context, run.before, 0, 4, 40);
  const StreamReport after = JudgeStream(context, run.after, 4, 4, 40);
  // Without a number on each side there is no last and first pair to compare, so the check skips.
  if (before.numbers.empty() || after.numbers.empty()) {
    return Skipped("no data came to judge the numbering by");
  }
  const uint32_t last = before.numbers.back();
  std::string where;
  // Example: if before ended at 7, after must start at 8 and rise by one each time (8, 9, 10, 11).
  // A restart at 0 or a jump to 9 fails. The message lists the numbers rather than using where.
  if (after.numbers.front() != last + 1 || !OneUpEach(after.numbers, &where)) {
    return Failed(
        "numbers going on from " + std::to_string(last + 1) + " after the repeated request",
        "numbers " + ListNumbers(after.numbers));
  }
  return Passed("numbers went on from " + std::to_string(before.numbers.back()) + " to " +
                std::to_string(after.numbers.back()));
}

CheckResult HandshakeRepeatKeepsDuplicates(CheckContext& context) {
  const RepeatRun run = RunRepeat(context);
  if (!run.open) return Skipped(run.why);
  // Frame 3 came before the repeated request; its copy after it must be
  // dropped like any duplicate.
  const StreamReport after = JudgeStream(context, run.after, 3, 5, 40);
  std::vector<uint32_t> missing_new;
  bool copy_passed_on = true;
  // Splits the missing indices: an absent 3 means the copy was dropped, and any other absent index
  // is new data lost.
  for (uint32_t index : after.missing) {
    if (index == 3) {
      copy_passed_on = false;
    } else {
      missing_new.push_back(index);
    }
  }
  // Lost or damaged new frames fail first, so the duplicate verdict is given only when frames 4..7
  // came through whole.
  if (!missing_new.empty() || !after.damaged.empty()) {
    return Failed("frames 4..7 passed on after the repeated request", after.Problems());
  }
  if (copy_passed_on) {
    return Failed("the copy of frame 3, sent again after the repeated request, dropped",
                  "frame 3 passed on a second time: the repeated request reset what the server "
                  "had received");
  }
  return Passed("the copy of frame 3 after the repeated request was dropped");
}

CheckResult HandshakeWrongToken(CheckContext& context) {
  std::unique_ptr<ProbeClient> client = NewClient(context, "A", context.first);
  // Signs with the user's token XORed with a fixed nonzero mask, giving a token that differs from
  // the user's while the uid and layout stay right.
  client->SendControl(qvnet::VOICE_MAGIC_CONNECT, qvnet::RandomNumber(),
                      context.first.token ^ 0x5A5A5A5Au);
  const std::vector<Incoming> got = client->Drain(kAnswerWaitMs, kAnswerWaitMs * 2);
  for (const Incoming& incoming : got) {
    // An answer makes this a skip, not a failure, because dropping badly signed requests is only a
    // may for the server.
    if (incoming.kind() == qvnet::VOICE_MAGIC_RESPONSE) {
      return Skipped(
          "a request signed with a wrong token was answered: the server does not "
          "verify user " +
          std::to_string(context.first.uid) + "'s signatures (it may leave that)");
    }
  }
  // Silence proves something only where a well-signed request is answered.
  std::string why;
  // The same client then connects properly. Without an answer to that either, the earlier silence
  // says nothing about signature checking.
  if (!ConnectClient(*client, &why)) {
    return Skipped("no answer to a well-signed request either: " + why);
  }
  return Passed("a request signed with a wrong token got no answer, a well-signed one did");
}

CheckResult SigningResponse(CheckContext& context) {
  std::unique_ptr<ProbeClient> client = NewClient(context, "A", context.first);
  std::string why;
  Incoming response;
  if (!ConnectClient(*client, &why, &response)) return Skipped(why);
  // Only the first user's token counts. A response signed with token 0 or with the other user's
  // token fails, and SignatureText names which one it was.
  if (!SignedWith(response.bytes, context.first.token)) {
    return Failed(
        "the connect response signed with user " + std::to_string(context.first.uid) + "'s token",
        SignatureText(context, response));
  }
  return Passed("signed with the user's token");
}

// Each data datagram reaching the receiver must be signed with the receiver's token, not the
// sender's. The first one that is not fails the check at once.
CheckResult SigningData(CheckContext& context) {
  Route route(context);
  std::string why;
  if (!route.Open(&why)) return Skipped(why);
  const std::vector<Incoming> got = route.SendAndCollect(0, 8, 64);
  const User& to = route.receiver().user();
  uint32_t checked = 0;
  for (const Incoming& incoming : got) {
    // Control datagrams are passed over; only data counts toward checked.
    if (!incoming.IsData()) continue;
    ++checked;
    if (!SignedWith(incoming.bytes, to.token)) {
      return Failed("data numbered " + std::to_string(incoming.number()) + " signed with user " +
                        std::to_string(to.uid) + "'s token",
                    SignatureText(context, incoming));
    }
  }
  // Zero data means nothing was verified, so this skips rather than passes.
  if (checked == 0) return Skipped("no data came");
  return Passed(std::to_string(checked) + " data datagrams signed with the receiver's token");
}

CheckResult SigningRequests(CheckContext& context) {
  std::unique_ptr<ProbeClient> client = NewClient(context, "A", context.first);
  std::string why;
  if (!ConnectClient(*client, &why)) return Skipped(why);
  // Frames 0..2, then Skip(2) before frame 5, leave a hole in the sequence that the server should
  // ask about with resend requests.
  for (uint32_t i = 0; i < 3; ++i) client->SendFrame(MakeFrame(context.marker, i, 16));
  client->Skip(2);
  client->SendFrame(MakeFrame(context.marker, 5, 16));
  const std::vector<Incoming> got = client->Drain(kQuietMs, 2000);
  uint32_t checked = 0;
  for (const Incoming& incoming : got) {
    // Only resend requests are examined; every one must be signed with the first user's token.
    if (incoming.kind() != qvnet::VOICE_MAGIC_RESEND) continue;
    ++checked;
    if (!SignedWith(incoming.bytes, context.first.token)) {
      return Failed("the resend request for " + std::to_string(incoming.number()) +
                        " signed with user " + std::to_string(context.first.uid) + "'s token",
                    SignatureText(context, incoming));
    }
  }
  // With no requests there is nothing to verify; whether the server asks at all belongs to another
  // check.
  if (checked == 0) return Skipped("the server sent no resend requests (see requests.gap)");
  return Passed(std::to_string(checked) + " resend requests signed with the user's token");
}

}  // namespace

const std::vector<Check>& HandshakeChecks() {
  // Built once, on the first call, as a function-local static, so every caller gets the same
  // vector. Each entry gives a name, a level, a section, the rule text, a number and the function
  // that runs the check.
  static const std::vector<Check> checks = {
      {"handshake.answer", Level::kMust, "Rules for a server",
       "must 1: answer every connect request (234) with a connect response (235) of 18 bytes "
       "whose bytes 10..17 repeat the request's user id",
       3000, HandshakeAnswer},
      {"handshake.source", Level::kMust, "Rules for a server",
       "must 2: send everything to a client from the address and port the client sent to", 5000,
       HandshakeSource},
      {"handshake.repeat", Level::kMust, "Rules for a server",
       "must 1: answer every connect request, a repeated one from a connected client too", 5000,
       HandshakeRepeat},
      {"handshake.repeat-keeps-numbering", Level::kShould, "Rules for a server",
       "must 6: a repeated connect request from a live session's address should change "
       "nothing: the numbering sent to the client goes on",
       8000, HandshakeRepeatKeepsNumbering},
      {"handshake.repeat-keeps-duplicates", Level::kShould, "Rules for a server",
       "must 5 with must 6: after a repeated connect request from a live session's address, "
       "data already received are still dropped as duplicates",
       8000, HandshakeRepeatKeepsDuplicates},
      {"handshake.wrong-token", Level::kShould, "Rules for a server",
       "may: a server that knows the user's token drops a connect request whose signature "
       "fails",
       3000, HandshakeWrongToken},
      {"signing.response", Level::kShould, "Rules for a server",
       "must 1: the response's signature is free; signing it with the user's token is good "
       "manners (Signing)",
       3000, SigningResponse},
      {"signing.data", Level::kShould, "Signing",
       "data a server sends carry the signature of the user they are sent to, as the client "
       "signs its own",
       5000, SigningData},
      {"signing.requests", Level::kShould, "Signing",
       "resend requests a server sends carry the signature of the user they are sent to", 5000,
       SigningRequests},
  };
  return checks;
}

}  // namespace qvcheck
