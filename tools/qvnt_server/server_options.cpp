/*
 * Turns the reference server's command line into ServerOptions. Each option is declared on a
 * qvcli::CommandLine with a callback that parses its value into the options; Read runs those
 * callbacks and reports whether to run, print help or the version, or stop on a bad value. The
 * simulated network's options are declared by AddLinkOptions so that other programs can offer the
 * same ones. ServerUsage builds the --help text, taking the default port and the client limits
 * from their constants.
 */
#include "tools/qvnt_server/server_options.h"

#include <cmath>
#include <cstring>

#include "protocol/resend_schedule.h"

namespace qvtools {
namespace {

// llround rounds to the nearest millisecond: 1.5 s gives 1500 and 0.0004 s gives 0. The callers
// cap seconds at 4 000 000, which is at most 4 000 000 000 ms, below the uint32_t limit of 4 294
// 967 295.
uint32_t SecondsToMs(double seconds) {
  return static_cast<uint32_t>(std::llround(seconds * 1000.0));
}

}  // namespace

// The callbacks capture `link` and `seed` as pointers, so both must outlive the reading of `line`.
void AddLinkOptions(qvcli::CommandLine* line, LinkConditions* link, uint64_t* seed) {
  line->Value("--loss", "P",
              [link](const char* v) { return qvcli::ParseProbability(v, &link->loss); });
  line->Value("--loss-burst", "L", [link](const char* v) {
    double length = 0.0;
    // Lengths are capped at 1000, and a mean burst shorter than one datagram is refused; on
    // refusal loss_burst keeps its old value.
    if (!qvcli::ParseDecimal(v, 1000.0, &length) || length < 1.0) return false;
    link->loss_burst = length;
    return true;
  });
  line->Value("--reorder", "P",
              [link](const char* v) { return qvcli::ParseProbability(v, &link->reorder); });
  line->Value("--duplicate", "P",
              [link](const char* v) { return qvcli::ParseProbability(v, &link->duplicate); });
  line->Value("--delay", "MS", [link](const char* v) {
    // Delay and jitter are each taken from 0 to 60000 ms.
    return qvcli::ParseUnsigned32(v, 0, 60000, false, &link->delay_ms);
  });
  line->Value("--jitter", "MS", [link](const char* v) {
    return qvcli::ParseUnsigned32(v, 0, 60000, false, &link->jitter_ms);
  });
  line->Value("--seed", "N", [seed](const char* v) {
    // Any 64-bit value, 0 included, is taken as the seed.
    return qvcli::ParseUnsigned(v, 0, UINT64_MAX, false, seed);
  });
}

// Every mode other than kEcho is named "relay".
const char* ModeName(ServerMode mode) { return mode == ServerMode::kEcho ? "echo" : "relay"; }

qvcli::CommandLine::Outcome ParseServerOptions(int argc, const char* const* argv,
                                               ServerOptions* options, std::string* error) {
  qvcli::CommandLine line;
  line.Value("--port", "N", [options](const char* v) {
    uint32_t port = 0;
    // The value is parsed as 32 bits and limited to 0..65535, so narrowing it to uint16_t loses
    // nothing; 0 asks the system for any free port.
    if (!qvcli::ParseUnsigned32(v, 0, 65535, false, &port)) return false;
    options->port = static_cast<uint16_t>(port);
    return true;
  });
  line.Value("--mode", "echo|relay", [options](const char* v) {
    if (std::strcmp(v, "echo") != 0 && std::strcmp(v, "relay") != 0) return false;
    // Only "echo" and "relay" get past the check above, so the first letter is enough to tell them
    // apart.
    options->mode = v[0] == 'e' ? ServerMode::kEcho : ServerMode::kRelay;
    return true;
  });
  line.Value("--token", "UID=TOKEN", [options](const char* v) {
    int64_t uid = 0;
    uint32_t token = 0;
    if (!qvcli::ParseUidToken(v, &uid, &token)) return false;
    // When the same uid is given twice, the later token replaces the earlier one.
    options->tokens[uid] = token;
    return true;
  });
  AddLinkOptions(&line, &options->link, &options->seed);
  line.Value("--forget-after", "S", [options](const char* v) {
    double seconds = 0.0;
    // A value that rounds to 0 ms is refused, because it would forget clients at once: 0.0004 is
    // refused, while 0.0005 rounds to 1 ms and is taken.
    if (!qvcli::ParseDecimal(v, 4000000.0, &seconds) || SecondsToMs(seconds) == 0) return false;
    options->forget_after_ms = SecondsToMs(seconds);
    return true;
  });
  line.Value("--duration", "S", [options](const char* v) {
    double seconds = 0.0;
    if (!qvcli::ParseDecimal(v, 4000000.0, &seconds)) return false;
    // Unlike --forget-after, 0 is accepted here, and duration_ms 0 means the server runs until it
    // is stopped.
    options->duration_ms = SecondsToMs(seconds);
    return true;
  });
  line.Value("--max-clients", "N", [options](const char* v) {
    // At least one client, and at most kMaxClientsLimit (65536).
    return qvcli::ParseUnsigned32(v, 1, kMaxClientsLimit, false, &options->max_clients);
  });
  line.Value("--resend-attempts", "N", [options](const char* v) {
    // From 1 up to the schedule's own kMaxAttempts, so the server never asks for more attempts
    // than ResendSchedule supports.
    return qvcli::ParseUnsigned32(v, 1, qvnet::ResendSchedule::kMaxAttempts, false,
                                  &options->resend_attempts);
  });
  line.Value("--extra-copy-distance", "K", [options](const char* v) {
    uint32_t distance = 0;
    // The server sends each datagram once, so unlike a client's, its copy
    // may follow right behind (K = 1).
    if (!qvcli::ParseUnsigned32(v, 0, kMaxExtraCopyDistance, false, &distance)) return false;
    // A distance of 0 leaves the extra copy off; the cap of 15 keeps m - K inside the 16 datagrams
    // held per client.
    options->extra_copy_distance = distance;
    return true;
  });
  // A switch takes no value; naming it is enough to set quiet.
  line.Switch("--quiet", [options] { options->quiet = true; });
  // Read runs the callbacks declared above in the order the options appear; the error text is
  // copied whatever the outcome.
  const qvcli::CommandLine::Outcome outcome = line.Read(argc, argv);
  *error = line.error();
  return outcome;
}

std::string ServerUsage() {
  // Only the default port and the client limits are built from constants; every other number in
  // this text is written out.
  std::string text =
      "usage: qvnt_server [--port N] [--mode echo|relay] [--token UID=TOKEN]...\n"
      "                   [--loss P] [--loss-burst L] [--reorder P] [--duplicate P]\n"
      "                   [--delay MS] [--jitter MS] [--seed N] [--forget-after S]\n"
      "                   [--duration S] [--max-clients N] [--resend-attempts N]\n"
      "                   [--extra-copy-distance K] [--quiet]\n"
      "                   [--help] [--version]\n"
      "\n"
      "A reference datagram server for QVNetTrans hosts. It listens on 127.0.0.1\n"
      "only, answers every connect request with a connect response carrying the\n"
      "request's user id, and passes data on:\n"
      "  echo   each client's data come back to that client (the default)\n"
      "  relay  each client's data go to every other connected client\n"
      "Everything it sends to a client is numbered from that client's own counter\n"
      "and signed; it keeps the last 16 datagrams sent to each client and answers\n"
      "their resend requests, and asks clients for data datagrams missing from\n"
      "what they sent (at most the 15 below the highest number received). Late\n"
      "and duplicate datagrams are dropped, anything malformed is counted and\n"
      "dropped. A number far from the highest one received (more than 3000\n"
      "ahead, or late and not asked for) waits for its successor to confirm it\n"
      "as the client's new numbering, so a stray datagram cannot move the window.\n"
      "\n"
      "Pointing a host at it: start it, note the port it prints, then in the host\n"
      "  client->SetUserInfo(v0, v1, uidLow, uidHigh, token);\n"
      "  client->Connect(inet_addr(\"127.0.0.1\"), htons(PORT));\n"
      "Connect returns 0 once the server has answered. The example hosts take\n"
      "--port PORT (example_host, voice_sender, voice_receiver).\n"
      "\n"
      "Options:\n"
      "  --port N          UDP port on 127.0.0.1 (default " +
      std::to_string(kDefaultServerPort) +
      "; 0 picks a free one)\n"
      "  --mode M          echo or relay (default echo)\n"
      "  --token UID=TOKEN check the signature of every datagram from user UID\n"
      "                    against TOKEN (decimal or 0x hex) and sign what goes to\n"
      "                    that user with it; repeat for more users. Datagrams\n"
      "                    that fail are counted and dropped. Users without a\n"
      "                    token are not checked and get token 0 signatures.\n"
      "  --loss P          simulated network: lose each datagram with probability\n"
      "                    P (0.05 or 5%), in both directions\n"
      "  --loss-burst L    lose in bursts of mean length L datagrams (1 or more),\n"
      "                    each client's traffic each way on its own, with --loss\n"
      "                    still the mean loss (default: independent losses)\n"
      "  --reorder P       hold a datagram back behind the next one to or from the\n"
      "                    same client, with probability P\n"
      "  --duplicate P     deliver a datagram twice, with probability P\n"
      "  --delay MS        delay every datagram by MS milliseconds\n"
      "  --jitter MS       and by a further random 0..MS milliseconds\n"
      "  --seed N          seed of the simulated network, for repeatable runs\n"
      "                    (default 1)\n"
      "  --forget-after S  forget a client that has sent nothing for S seconds\n"
      "                    (default 180; clients send keep-alives every 60); one\n"
      "                    that has sent no data, after 75 (or S when shorter)\n"
      "  --duration S      stop after S seconds; 0, the default, runs until Ctrl+C\n"
      "  --max-clients N   serve at most N clients (sender addresses) at once\n"
      "                    (default " +
      std::to_string(kDefaultMaxClients) + ", at most " + std::to_string(kMaxClientsLimit) +
      "); when full, a client without data makes\n"
      "                    room for a new one, else datagrams of further senders\n"
      "                    are counted and dropped until a client is forgotten\n"
      "  --resend-attempts N  ask for a number missing from what a client sends up\n"
      "                    to N times (1, the default, to 16), again after the\n"
      "                    smoothed round trip plus four times its variation\n"
      "                    (10 to 8000 ms) while the number is still welcome\n"
      "  --extra-copy-distance K\n"
      "                    with each new data datagram m to a client, send it\n"
      "                    m - K again too (1..15; default 0, off)\n"
      "  --quiet           no line for each client that connects or is forgotten\n"
      "  --help            this text\n"
      "  --version         the version\n"
      "\n"
      "Once ready it prints 'listening on 127.0.0.1:PORT'. On Ctrl+C, SIGTERM or\n"
      "the end of --duration it prints per-client statistics: datagrams received\n"
      "and sent, bad datagrams and signatures, gaps, resend requests sent and\n"
      "answered, late drops, duplicates and what the simulated network did.\n"
      "\n"
      "Limits: one thread serves everything, reading and sending in batches, at\n"
      "about 1.5 us of processor time per datagram (each client takes about\n"
      "17 KB). On 127.0.0.1 of a 2-core machine it echoes 1000 clients sending a\n"
      "frame every 20 ms without loss. Relay sends each frame to every other\n"
      "client, so its work grows with the square of the clients: 100 clients at a\n"
      "frame every 20 ms make 500 000 datagrams a second, more than such a\n"
      "machine can both send and receive: it keeps up at 40, not at 100.\n"
      "\n"
      "Exit codes: 0 stopped as asked, 1 the socket failed (port in use, ...),\n"
      "2 a command line it did not understand.\n";
  return text;
}

}  // namespace qvtools
