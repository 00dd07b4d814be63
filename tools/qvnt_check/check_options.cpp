/*
 * Turns qvnt_check's arguments into CheckOptions and builds its help text. ParseCheckOptions
 * registers one handler per option with qvcli::CommandLine, and each handler writes straight into
 * *options. After Read, it demands that a server address and at least one user were given. Check
 * names given to --only are tested against the same AllChecks table that CheckUsage lists, so the
 * help text and the accepted names come from one source.
 */
#include "tools/qvnt_check/check_options.h"

#include <cstring>

#include "tools/qvnt_check/checks.h"

namespace qvcheck {
namespace {

// An id of the table, or a family: the part before the dot of some ids.
bool KnownSelection(const std::string& name) {
  // A name matches an id equal to it, or the leading part of an id when a dot follows it: data
  // matches data.x, but not datax and not dat.
  for (const Check& check : AllChecks()) {
    const std::string id = check.id;
    if (id == name || id.compare(0, name.size() + 1, name + ".") == 0) return true;
  }
  return false;
}

bool TakeOnly(const char* text, std::vector<std::string>* only) {
  std::string list = text;
  size_t start = 0;
  // Each comma-separated piece is tested in turn, and the first unknown name makes the whole
  // option fail; names accepted before it have already been pushed into *only.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!KnownSelection(name)) return false;
    only->push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

bool ParseServerAddress(const char* text, qvplatform::Ipv4Endpoint* endpoint) {
  if (text == nullptr) return false;
  const std::string whole = text;
  const size_t colon = whole.rfind(':');
  if (colon == std::string::npos) return false;
  uint32_t port = 0;
  if (!qvcli::ParseUnsigned32(whole.c_str() + colon + 1, 1, 65535, false, &port)) return false;
  uint8_t address[4];
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // The first three parts end at a dot and the fourth ends at the colon; a missing dot, or one
    // found past the colon, means there are too few parts before the port, so the text is refused.
    const size_t end = part < 3 ? whole.find('.', start) : colon;
    if (end == std::string::npos || end > colon) return false;
    uint32_t value = 0;
    if (!qvcli::ParseUnsigned32(whole.substr(start, end - start).c_str(), 0, 255, false, &value)) {
      return false;
    }
    address[part] = static_cast<uint8_t>(value);
    start = end + 1;
  }
  // Network byte order: the bytes as written, in memory order.
  std::memcpy(&endpoint->address_be, address, 4);
  // The port is stored high byte first, so 47000 becomes the bytes 0xB7 0x98.
  const uint8_t port_bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  std::memcpy(&endpoint->port_be, port_bytes, 2);
  return true;
}

qvcli::CommandLine::Outcome ParseCheckOptions(int argc, const char* const* argv,
                                              CheckOptions* options, std::string* error) {
  bool server_given = false;
  qvcli::CommandLine line;
  // server_given is captured by reference so that, once Read has finished, the code can tell
  // whether a valid --server came.
  line.Value("--server", "ADDRESS:PORT", [&](const char* v) {
    server_given = ParseServerAddress(v, &options->server);
    return server_given;
  });
  line.Value("--user", "UID=TOKEN", [options](const char* v) {
    User user;
    // The handler returns false for a third --user, or for text that ParseUidToken refuses.
    if (options->users.size() >= 2 || !qvcli::ParseUidToken(v, &user.uid, &user.token)) {
      return false;
    }
    options->users.push_back(user);
    return true;
  });
  line.Value("--mode", "echo|relay", [options](const char* v) {
    if (std::strcmp(v, "echo") != 0 && std::strcmp(v, "relay") != 0) return false;
    // Only the two exact words get past the test above, so their first letter is enough to tell
    // them apart.
    options->relay = v[0] == 'r';
    return true;
  });
  line.Value("--only", "ID,...", [options](const char* v) { return TakeOnly(v, &options->only); });
  line.Switch("--json", [options] { options->json = true; });
  line.Switch("--verbose", [options] { options->verbose = true; });
  qvcli::CommandLine::Outcome outcome = line.Read(argc, argv);
  *error = line.error();
  // Any outcome other than kRun returns here, before the required options are checked, so --help
  // needs no --server; *error has already been copied from the line whatever the outcome.
  if (outcome != qvcli::CommandLine::Outcome::kRun) return outcome;
  if (!server_given) {
    *error = "missing --server ADDRESS:PORT";
    return qvcli::CommandLine::Outcome::kBad;
  }
  if (options->users.empty()) {
    *error = "missing --user UID=TOKEN";
    return qvcli::CommandLine::Outcome::kBad;
  }
  return outcome;
}

std::string CheckUsage() {
  std::string text =
      "usage: qvnt_check --server ADDRESS:PORT --user UID=TOKEN [--user UID2=TOKEN2]\n"
      "                  [--mode echo|relay] [--only ID,...] [--json] [--verbose]\n"
      "                  [--help] [--version]\n"
      "\n"
      "Checks a datagram server against the rules of docs/protocol.md, rule by rule:\n"
      "it plays clients with sockets of its own, sends what the library's client\n"
      "sends and what it never sends (wrong lengths, wrong signatures, skipped\n"
      "numbers), and reports every check as passed, failed (what was expected and\n"
      "what came) or skipped (why). It sends to the given address only.\n"
      "\n"
      "The rules, and each check's row, are in the protocol document, installed\n"
      "with the tools: /usr/share/doc/qvnettrans-tools/protocol.md (Debian package),\n"
      "share/doc/QVNetTrans/protocol.md below the install prefix (tar.gz), and\n"
      "protocol.md in the Windows SDK; in the sources, docs/protocol.md.\n"
      "\n"
      "Options:\n"
      "  --server ADDRESS:PORT  the server under test, such as 127.0.0.1:47000\n"
      "  --user UID=TOKEN       a user id the server accepts and its signing token\n"
      "                         (decimal or 0x hex); give a second user for relay\n"
      "                         mode's other client (else the first is used twice).\n"
      "                         A server without tokens signs with 0: give TOKEN 0\n"
      "  --mode M               what the server does with data: echo (back to the\n"
      "                         sender, the default) or relay (to every other client)\n"
      "  --only ID,...          run only these checks; a family (handshake, signing,\n"
      "                         data, resend, requests, robust, recovery) runs all of\n"
      "                         its checks\n"
      "  --json                 one JSON object with every result, for machines\n"
      "  --verbose              print the datagrams of each failed check in hex (of a\n"
      "                         long run, the first 100 and the last 100)\n"
      "  --help                 this text\n"
      "  --version              the version\n"
      "\n"
      "Checks:\n";
  for (const Check& check : AllChecks()) {
    std::string id = check.id;
    // resize pads each id to 34 columns, or cuts a longer one, so the level column lines up; the
    // level text that follows is itself padded to 8 characters.
    id.resize(34, ' ');
    text +=
        "  " + id + (check.level == Level::kMust ? "MUST    " : "SHOULD  ") + check.section + "\n";
  }
  text +=
      "\n"
      "Every check has a time limit; against a working server on 127.0.0.1 the\n"
      "whole run takes well under a minute. A check that fails runs once more with\n"
      "fresh clients: only a failure that repeats counts; one that does not is a\n"
      "pass with a warning (\"failed once, passed on rerun\"). When nothing answers\n"
      "the first connect requests (about 2 s), it stops at once with exit code 2:\n"
      "\"no server answers at ADDRESS:PORT\".\n"
      "\n"
      "Exit codes: 0 every MUST check passed, 1 a MUST check failed, 2 no server\n"
      "answers or a command line it did not understand.\n";
  return text;
}

}  // namespace qvcheck
