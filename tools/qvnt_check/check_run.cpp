/*
 * Runs the selected checks against the server and turns their records into a text table, a summary
 * line, JSON and an exit code. ServerAnswers is a quick probe with a single client. RunChecks then
 * gives each check a fresh transcript, deadline and context, runs a failed check once more, and
 * keeps whichever verdict stands. TableHead, TableRow, Summary, Json and ExitCode only read the
 * records that RunChecks returns, and they show a failure's saved datagrams only when verbose is
 * set.
 */
#include "tools/qvnt_check/check_run.h"

#include <chrono>
#include <exception>

#include "tools/common/command_line.h"
#include "tools/qvnt_log/log_output.h"

namespace qvcheck {
namespace {

// An empty --only list selects every check; otherwise the same id-or-family rule as the option
// parser applies.
bool Selected(const CheckOptions& options, const std::string& id) {
  if (options.only.empty()) return true;
  for (const std::string& name : options.only) {
    if (id == name || id.compare(0, name.size() + 1, name + ".") == 0) return true;
  }
  return false;
}

const char* LevelName(Level level) { return level == Level::kMust ? "MUST" : "SHOULD"; }

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPassed:
      return "passed";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kSkipped:
      return "skipped";
  }
  // Reached only for a value outside the three named outcomes.
  return "";
}

// Shorter text is padded and longer text is kept whole; one space then separates it from the next
// column, so a full column takes width + 1 characters.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text + " ";
}

constexpr size_t kIdWidth = 34;
constexpr size_t kLevelWidth = 6;
constexpr size_t kResultWidth = 7;

std::string UserList(const CheckOptions& options) {
  std::string text;
  for (const User& user : options.users) {
    if (!text.empty()) text += ", ";
    text += std::to_string(user.uid);
  }
  return text;
}

}  // namespace

bool ServerAnswers(const CheckOptions& options, std::string* why) {
  Transcript transcript;
  const Deadline deadline(3000);
  ProbeClient client("A", options.server, options.users[0], &transcript, &deadline);
  if (!client.ok()) {
    *why = "the checker could not open a UDP socket";
    return false;
  }
  constexpr int kAttempts = 6;
  Incoming response;
  if (client.ConnectWithRetries(kAttempts, 300, &response)) return true;
  // Whatever did arrive is drained only to tell total silence apart from a server that sent other
  // datagrams.
  const std::vector<Incoming> got = client.Drain(0, 0);
  *why = "no server answers at " + EndpointText(options.server) + ": no connect response to " +
         std::to_string(kAttempts) + " requests for user " +
         std::to_string(options.users[0].uid) +
         (got.empty() ? std::string(", nothing came")
                      : ", came " + std::to_string(got.size()) + " other datagrams");
  return false;
}

std::vector<CheckRecord> RunChecks(const CheckOptions& options,
                                   const std::function<void(const CheckRecord&)>& done) {
  std::vector<CheckRecord> records;
  // The value read from the steady clock differs from one run of the tool to the next, so the
  // markers differ between runs as well.
  const uint64_t base =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::vector<Check>& checks = AllChecks();
  for (size_t i = 0; i < checks.size(); ++i) {
    const Check& check = checks[i];
    if (!Selected(options, check.id)) continue;
    CheckRecord record;
    record.check = &check;
    for (int run = 0; run < 2; ++run) {
      Transcript transcript;
      const Deadline deadline(check.time_limit_ms);
      CheckContext context;
      context.server = options.server;
      context.first = options.users[0];
      // Without a second --user, the first user plays both clients.
      context.second = options.users.size() > 1 ? options.users[1] : options.users[0];
      context.relay = options.relay;
      // Each run marks its frames apart, so that the rerun is not confused
      // by what the first left behind.
      context.marker = (base ^ ((i + 1) * 0x9E3779B97F4A7C15ull) ^ (run * 0xC2B2AE3D27D4EB4Full)) | 1;
      context.transcript = &transcript;
      context.deadline = &deadline;
      const auto start = std::chrono::steady_clock::now();
      CheckResult result;
      try {
        // An exception thrown by a check becomes a failure of that run, so one broken check does
        // not end the rest.
        result = check.run(context);
      } catch (const std::exception& error) {
        result = Failed("the check to run", std::string("the checker failed: ") + error.what());
      }
      // When a check is rerun, ms adds up the time of both runs.
      record.ms +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      // A first run that passes or is skipped is final; a failed one keeps its verdict and
      // datagrams, then goes on to the rerun.
      if (run == 0) {
        record.result = result;
        if (result.outcome == Outcome::kFailed) record.datagrams = transcript.Hex();
        if (result.outcome != Outcome::kFailed) break;
        continue;
      }
      if (result.outcome == Outcome::kFailed) {
        // Failed twice: the second verdict and its datagrams stand.
        record.result = result;
        record.datagrams = transcript.Hex();
      } else if (result.outcome == Outcome::kSkipped) {
        // The rerun could not even start (a server that the first run killed
        // answers nothing more): the first failure stands.
      } else {
        // A pass on the rerun replaces the verdict, but the warning keeps the first failure's
        // expected and came, and the failure's datagrams are dropped.
        const CheckResult first = record.result;
        record.result = result;
        record.result.warning = "failed once, passed on rerun (the first run: expected " +
                                first.expected + "; came " + first.came + ")";
        record.datagrams.clear();
      }
    }
    records.push_back(record);
    // done sees each record as soon as it is final, so a caller can print rows while later checks
    // are still running.
    if (done) done(records.back());
  }
  return records;
}

std::string TableHead(const CheckOptions& options) {
  return qvcli::VersionLine("qvnt_check") + ": server " + EndpointText(options.server) + ", mode " +
         (options.relay ? "relay" : "echo") + ", user" + (options.users.size() > 1 ? "s " : " ") +
         UserList(options) + "\n\n" + Padded("CHECK", kIdWidth) + Padded("LEVEL", kLevelWidth) +
         Padded("RESULT", kResultWidth) + "DETAIL\n";
}

std::string TableRow(const CheckRecord& record, bool verbose) {
  const CheckResult& result = record.result;
  std::string detail = result.outcome == Outcome::kFailed
                           ? "expected " + result.expected + "; came " + result.came
                           : result.detail;
  if (!result.warning.empty()) detail += " [warning: " + result.warning + "]";
  std::string row = Padded(record.check->id, kIdWidth) +
                    Padded(LevelName(record.check->level), kLevelWidth) +
                    Padded(OutcomeName(result.outcome), kResultWidth) + detail + "\n";
  if (result.outcome == Outcome::kFailed) {
    // The indent is 34 + 6 + 7 characters plus one space for each padded column, 50 in all, which
    // places the rule under the DETAIL heading.
    row += std::string(kIdWidth + kLevelWidth + kResultWidth + 3, ' ') +
           "rule (docs/protocol.md, " + record.check->section + "): " + record.check->rule + "\n";
    if (verbose) row += record.datagrams;
  }
  return row;
}

std::string Summary(const std::vector<CheckRecord>& records) {
  size_t counts[3] = {0, 0, 0};
  size_t warnings = 0;
  for (const CheckRecord& record : records) {
    // counts is indexed by the outcome's numeric value, and indices 0, 1 and 2 are printed as
    // passed, failed and skipped.
    ++counts[static_cast<int>(record.result.outcome)];
    if (!record.result.warning.empty()) ++warnings;
  }
  std::string text = std::to_string(counts[0]) + " passed, " + std::to_string(counts[1]) +
                     " failed, " + std::to_string(counts[2]) + " skipped";
  if (warnings != 0) {
    text += " (" + std::to_string(warnings) + " passed only on a rerun: see the warnings)";
  }
  return text;
}

std::string Json(const CheckOptions& options, const std::vector<CheckRecord>& records) {
  using qvlog::JsonString;
  std::string out = "{\"server\":" + JsonString(EndpointText(options.server)) +
                    ",\"mode\":" + JsonString(options.relay ? "relay" : "echo") + ",\"checks\":[";
  size_t counts[3] = {0, 0, 0};
  for (size_t i = 0; i < records.size(); ++i) {
    const CheckRecord& record = records[i];
    const CheckResult& result = record.result;
    ++counts[static_cast<int>(result.outcome)];
    if (i != 0) out += ",";
    out += "\n{\"id\":" + JsonString(record.check->id) +
           ",\"level\":" + JsonString(LevelName(record.check->level)) +
           ",\"section\":" + JsonString(record.check->section) +
           ",\"rule\":" + JsonString(record.check->rule) +
           ",\"result\":" + JsonString(OutcomeName(result.outcome));
    if (result.outcome == Outcome::kFailed) {
      out +=
          ",\"expected\":" + JsonString(result.expected) + ",\"came\":" + JsonString(result.came);
      if (options.verbose) out += ",\"datagrams\":" + JsonString(record.datagrams);
    } else {
      out += ",\"detail\":" + JsonString(result.detail);
    }
    if (!result.warning.empty()) out += ",\"warning\":" + JsonString(result.warning);
    // ms is cut down to whole milliseconds.
    out += ",\"ms\":" + std::to_string(static_cast<uint64_t>(record.ms)) + "}";
  }
  // exit_code carries the value ExitCode returns for these records, so a machine reader does not
  // have to work it out again.
  out += "],\n\"passed\":" + std::to_string(counts[0]) +
         ",\"failed\":" + std::to_string(counts[1]) + ",\"skipped\":" + std::to_string(counts[2]) +
         ",\"exit_code\":" + std::to_string(ExitCode(records)) + "}\n";
  return out;
}

// Only a failed MUST check gives kExitFailure; failed SHOULD checks and skipped checks still give
// kExitOk.
int ExitCode(const std::vector<CheckRecord>& records) {
  for (const CheckRecord& record : records) {
    if (record.check->level == Level::kMust && record.result.outcome == Outcome::kFailed) {
      return qvcli::kExitFailure;
    }
  }
  return qvcli::kExitOk;
}

}  // namespace qvcheck
