// The checks qvnt_check runs against a server: each enforces one rule of
// docs/protocol.md, has a stable id, a level, a time limit, and ends passed,
// failed (with what was expected and what came) or skipped (with why).
//
// A check plays its own clients, each with a socket of its own, so that no
// check depends on another's leftovers; it sends only to the server's address
// and ends by its time limit.
#ifndef QVNT_TOOLS_QVNT_CHECK_CHECKS_H_
#define QVNT_TOOLS_QVNT_CHECK_CHECKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tools/qvnt_check/probe_client.h"

namespace qvcheck {

enum class Level {
  kMust,    // a client fails without it; a failure makes the exit code 1
  kShould,  // a client works without it, less well
};

enum class Outcome { kPassed, kFailed, kSkipped };

struct CheckResult {
  Outcome outcome = Outcome::kPassed;
  std::string detail;    // passed: what was seen; skipped: why
  std::string expected;  // failed: what the rule asks for
  std::string came;      // failed: what the server did
  // Passed on the second run after a failed first: what the first said.
  std::string warning;
};

CheckResult Passed(std::string detail);
CheckResult Failed(std::string expected, std::string came);
CheckResult Skipped(std::string why);

// What a check is given.
struct CheckContext {
  qvplatform::Ipv4Endpoint server;
  User first;
  User second;  // the first user again when only one was given
  bool relay = false;
  // Marks the frames of this check (uid field), so that its own can be told
  // from anything else the server passes on.
  uint64_t marker = 0;
  Transcript* transcript = nullptr;
  const Deadline* deadline = nullptr;
};

struct Check {
  const char* id;  // "family.name", stable
  Level level;
  const char* section;  // the heading of docs/protocol.md that states the rule
  const char* rule;     // one line
  uint32_t time_limit_ms;
  CheckResult (*run)(CheckContext& context);
};

// Every check, in the order they run: handshake, signing, data, resend
// answers, server requests, robustness, loss recovery.
const std::vector<Check>& AllChecks();

// The check families' tables, joined by AllChecks.
const std::vector<Check>& HandshakeChecks();
const std::vector<Check>& DataChecks();
const std::vector<Check>& RobustnessChecks();

}  // namespace qvcheck

#endif  // QVNT_TOOLS_QVNT_CHECK_CHECKS_H_
