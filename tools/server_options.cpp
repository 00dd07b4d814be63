/*
 * Turns the server's command-line words into ServerOptions and builds its help text.
 * ParseServerOptions walks argv from its first element: --help and --quiet stand alone, and every
 * other option takes the next element as its value. The value goes through one of the strict
 * parsers above, each of which writes its output only on success. Options apply in order, so a
 * repeated option keeps its last value, while --token fills a map keyed by user id. The first bad,
 * missing or unknown option stops the walk with a message, and options set before it stay set.
 */
#include "tools/server_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvtools {
namespace {

// Whole decimal number (or 0x hexadecimal when `hex_ok`) no larger than max.
bool ParseUnsigned(const char* text, uint64_t max, bool hex_ok, uint64_t* value) {
  // Requiring a digit first rejects leading spaces, '+' and '-', all of which strtoull would
  // otherwise accept, and a minus it would silently negate.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  int base = 10;
  if (hex_ok && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
    // "0x" with no hex digit after it is rejected. Without hex_ok, "0x10" fails below, because
    // parsing stops at the 'x'.
    if (!std::isxdigit(static_cast<unsigned char>(*text))) return false;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, base);
  // Overflow sets errno to ERANGE, and any trailing text such as "12abc" leaves end off the
  // terminator. Example: --port 65536 exceeds max 65535 and fails.
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

bool ParseSigned64(const char* text, int64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  // At most one leading minus is allowed; "-", "--5" and "+5" are rejected.
  const char* digits = *text == '-' ? text + 1 : text;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

// A plain non-negative decimal number such as 2, 0.5 or 12.25.
bool ParseDecimal(const char* text, double max, double* value) {
  // Only digits and dots pass, so signs, exponents, "inf" and "nan" never reach strtod. "." and
  // "1.2.3" still fail below, because strtod stops before the end.
  if (text == nullptr || ((*text < '0' || *text > '9') && *text != '.')) return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if ((*c < '0' || *c > '9') && *c != '.') return false;
  }
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(parsed) || parsed > max) return false;
  *value = parsed;
  return true;
}

// A probability: 0.05 or 5%.
bool ParseProbability(const char* text, double* value) {
  if (text == nullptr) return false;
  std::string number(text);
  double scale = 1.0;
  // A trailing % raises the upper limit to 100 and divides by it: "5%" gives 0.05, while "1.5"
  // without % exceeds 1 and fails.
  if (!number.empty() && number.back() == '%') {
    number.pop_back();
    scale = 100.0;
  }
  double parsed = 0.0;
  if (!ParseDecimal(number.c_str(), scale, &parsed)) return false;
  *value = parsed / scale;
  return true;
}

// UID=TOKEN.
bool ParseToken(const char* text, int64_t* uid, uint32_t* token) {
  if (text == nullptr) return false;
  // The text splits at the first '=': "5=0x10" gives uid 5 and token 16. The uid is decimal and
  // may be negative; the token may be decimal or hex, up to 32 bits.
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  const std::string uid_text(text, equals);
  uint64_t token_value = 0;
  if (!ParseSigned64(uid_text.c_str(), uid) ||
      !ParseUnsigned(equals + 1, 0xFFFFFFFFu, true, &token_value)) {
    return false;
  }
  *token = static_cast<uint32_t>(token_value);
  return true;
}

uint32_t SecondsToMs(double seconds) {
  // Rounds to the nearest millisecond: 2.5 s gives 2500. The 4000000 s limit of the callers gives
  // 4e9 ms, which still fits in 32 bits.
  return static_cast<uint32_t>(std::llround(seconds * 1000.0));
}

}  // namespace

// Any mode other than kEcho is named relay.
const char* ModeName(ServerMode mode) { return mode == ServerMode::kEcho ? "echo" : "relay"; }

bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options, bool* help,
                        std::string* error) {
  *help = false;
  // The walk starts at index 0, so argv here must not include the program name; it would be
  // reported as an unknown option.
  for (int i = 0; i < argc; ++i) {
    const std::string name = argv[i] != nullptr ? argv[i] : "";
    // --help returns at once and ignores the words after it, even invalid ones; options before it
    // have already been applied.
    if (name == "--help" || name == "-h") {
      *help = true;
      return true;
    }
    if (name == "--quiet") {
      options->quiet = true;
      continue;
    }
    // The next element is taken whatever it is, so "--port --quiet" tries "--quiet" as a port and
    // fails.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = value != nullptr;
    uint64_t number = 0;
    double decimal = 0.0;
    if (!ok) {
      // Reported below, with the option's name.
    } else if (name == "--port") {
      ok = ParseUnsigned(value, 65535, false, &number);
      if (ok) options->port = static_cast<uint16_t>(number);
    } else if (name == "--mode") {
      ok = std::strcmp(value, "echo") == 0 || std::strcmp(value, "relay") == 0;
      // Only these two words pass, and their first letters tell them apart.
      if (ok) options->mode = value[0] == 'e' ? ServerMode::kEcho : ServerMode::kRelay;
    } else if (name == "--token") {
      int64_t uid = 0;
      uint32_t token = 0;
      ok = ParseToken(value, &uid, &token);
      // Repeating a uid replaces its token, so the last one given wins.
      if (ok) options->tokens[uid] = token;
    } else if (name == "--loss") {
      ok = ParseProbability(value, &options->link.loss);
    } else if (name == "--reorder") {
      ok = ParseProbability(value, &options->link.reorder);
    } else if (name == "--duplicate") {
      ok = ParseProbability(value, &options->link.duplicate);
    } else if (name == "--delay") {
      ok = ParseUnsigned(value, 60000, false, &number);
      if (ok) options->link.delay_ms = static_cast<uint32_t>(number);
    } else if (name == "--jitter") {
      ok = ParseUnsigned(value, 60000, false, &number);
      if (ok) options->link.jitter_ms = static_cast<uint32_t>(number);
    } else if (name == "--seed") {
      ok = ParseUnsigned(value, UINT64_MAX, false, &number);
      if (ok) options->seed = number;
    } else if (name == "--forget-after") {
      // The value must round to at least 1 ms, so "0" and "0.0001" are rejected here, while
      // --duration accepts 0.
      ok = ParseDecimal(value, 4000000.0, &decimal) && SecondsToMs(decimal) > 0;
      if (ok) options->forget_after_ms = SecondsToMs(decimal);
    } else if (name == "--duration") {
      ok = ParseDecimal(value, 4000000.0, &decimal);
      if (ok) options->duration_ms = SecondsToMs(decimal);
    } else {
      *error = "unknown option: " + name;
      return false;
    }
    if (!ok) {
      *error =
          value == nullptr ? "missing value after " + name : "bad value for " + name + ": " + value;
      return false;
    }
    // Steps over the value just consumed.
    ++i;
  }
  return true;
}

std::string ServerUsage() {
  std::string text =
      "usage: qvnt_server [--port N] [--mode echo|relay] [--token UID=TOKEN]...\n"
      "                   [--loss P] [--reorder P] [--duplicate P] [--delay MS]\n"
      "                   [--jitter MS] [--seed N] [--forget-after S] [--duration S]\n"
      "                   [--quiet] [--help]\n"
      "\n"
      "A reference datagram server for QVNetTrans hosts. It listens on 127.0.0.1\n"
      "only, answers every connect request with a connect response carrying the\n"
      "request's user id, and passes data on:\n"
      "  echo   each client's data come back to that client (the default)\n"
      "  relay  each client's data go to every other connected client\n"
      "Everything it sends to a client is numbered from that client's own counter\n"
      "and signed; it keeps the last 16 datagrams sent to each client and answers\n"
      "their resend requests, and asks clients for data datagrams missing from\n"
      "what they sent (at most the 16 below the highest number received). Late\n"
      "and duplicate datagrams are dropped, anything malformed is counted and\n"
      "dropped.\n"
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
      "  --reorder P       hold a datagram back behind the next one to or from the\n"
      "                    same client, with probability P\n"
      "  --duplicate P     deliver a datagram twice, with probability P\n"
      "  --delay MS        delay every datagram by MS milliseconds\n"
      "  --jitter MS       and by a further random 0..MS milliseconds\n"
      "  --seed N          seed of the simulated network, for repeatable runs\n"
      "                    (default 1)\n"
      "  --forget-after S  forget a client that has sent nothing for S seconds\n"
      "                    (default 180; clients send keep-alives every 60)\n"
      "  --duration S      stop after S seconds (default: run until Ctrl+C)\n"
      "  --quiet           no line for each client that connects or is forgotten\n"
      "  --help            this text\n"
      "\n"
      "Once ready it prints 'listening on 127.0.0.1:PORT'. On Ctrl+C, SIGTERM or\n"
      "the end of --duration it prints per-client statistics: datagrams received\n"
      "and sent, bad datagrams and signatures, gaps, resend requests sent and\n"
      "answered, late drops, duplicates and what the simulated network did.\n";
  return text;
}

}  // namespace qvtools
