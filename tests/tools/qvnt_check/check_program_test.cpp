// qvnt_check as a server author runs it: against the real qvnt_server in both
// modes, with and without tokens, every MUST check passes; against a server
// with one fault built in, exactly the checks that enforce the broken rule
// fail, and say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/json_reader.h"
#include "tests/support/socket_library_scope.h"
#include "tests/support/temp_folder.h"
#include "tests/system/process.h"
#include "tests/tools/qvnt_check/faulty_server.h"
#include "tools/qvnt_check/checks.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// A whole run has a minute; the program's own limits end it well before.
constexpr uint32_t kRunLimitMs = 90000;

// One run of qvnt_check with --json: the child's exit code and output, the parsed report, and,
// taken from its failed checks, a message per id, the ids of failed MUST checks and all messages
// joined for failure output.
struct CheckRun {
  ChildResult child;
  JsonValue json;
  std::map<std::string, std::string> failed;  // id -> "expected ...; came ..."
  std::set<std::string> failed_must;
  std::string messages;  // all of them, one line each
};

// Runs the built qvnt_check from ProgramFolder() with the given arguments and waits at most
// kRunLimitMs for it.
ChildResult RunProgram(const std::vector<std::string>& args) {
  const std::string program = ProgramFolder() + "qvnt_check";
  return RunChild(std::wstring(program.begin(), program.end()), args, kRunLimitMs);
}

CheckRun RunChecker(uint16_t port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--server", "127.0.0.1:" + std::to_string(port), "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  CheckRun run;
  run.child = RunProgram(args);
  // Non-fatal, so a run that hit the limit still has its output parsed and reported.
  EXPECT_FALSE(run.child.timed_out);
  // If the output is not JSON, the failure is recorded together with the output, and the run comes
  // back with an empty report and no failed checks.
  try {
    run.json = ParseJson(run.child.output);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what() << " in\n" << run.child.output;
    return run;
  }
  // Only checks whose result is "failed" are kept; passed and skipped ones leave no trace. A
  // SHOULD failure lands in failed and messages but not in failed_must.
  for (const JsonValue& check : run.json["checks"].items()) {
    if (check["result"].text() != "failed") continue;
    const std::string message =
        "expected " + check["expected"].text() + "; came " + check["came"].text();
    run.failed[check["id"].text()] = message;
    if (check["level"].text() == "MUST") run.failed_must.insert(check["id"].text());
    run.messages += check["id"].text() + ": " + message + "\n";
  }
  return run;
}

// A qvnt_server setup and the checker arguments run against it. name becomes the test's name
// suffix, so it must be a valid gtest name.
struct ServerCase {
  const char* name;
  std::vector<std::string> server_args;
  std::vector<std::string> checker_args;
};

class CheckAgainstReferenceServer : public ::testing::TestWithParam<ServerCase> {};

// A server built with ThreadSanitizer runs many times slower than a real
// one: it cannot keep up with the load checks' bursts.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowServer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Compilers that report ThreadSanitizer through __has_feature rather than __SANITIZE_THREAD__ are
// caught here.
constexpr bool kSlowServer = true;
#else
constexpr bool kSlowServer = false;
#endif
#else
// Without either way to tell, the server is taken to run at full speed.
constexpr bool kSlowServer = false;
#endif

// True unless an --only list is given that does not name robust.burst. For example, {"--only",
// "handshake,signing"} gives false and {"--only", "robust.burst,recovery"} gives true; no --only,
// or --only as the last word, also gives true. Only the first --only is looked at, and the name is
// matched as a substring of the whole list.
bool RunsLoadChecks(const std::vector<std::string>& args) {
  const auto only = std::find(args.begin(), args.end(), "--only");
  return only == args.end() || only + 1 == args.end() ||
         only[1].find("robust.burst") != std::string::npos;
}

TEST_P(CheckAgainstReferenceServer, EveryMustCheckPasses) {
  const ServerCase& param = GetParam();
  // Under ThreadSanitizer only the cases that would run the load checks are skipped; the rest
  // still run.
  if (kSlowServer && RunsLoadChecks(param.checker_args)) {
    GTEST_SKIP() << "the load checks need a server at full speed, not one under ThreadSanitizer";
  }
  // The server runs as its own process, with its output going to a file in a temporary folder; a
  // port of 0 ends the test here.
  TempFolder folder;
  Process server;
  const uint16_t port =
      StartServer(&server, param.server_args, fs::path(folder / L"server.txt").string());
  ASSERT_NE(port, 0);
  const CheckRun run = RunChecker(port, param.checker_args);
  // Both the process exit code and the exit_code field of the JSON report must be 0.
  EXPECT_EQ(run.child.exit_code, 0) << run.child.output;
  EXPECT_TRUE(run.failed_must.empty()) << run.messages;
  // Without --only every check runs.
  if (param.checker_args.end() ==
      std::find(param.checker_args.begin(), param.checker_args.end(), "--only")) {
    // 27 is a floor on the number of checks a full run reports, so a check that stops being run is
    // noticed while new ones are allowed.
    EXPECT_GE(run.json["checks"].items().size(), 27u);
  }
  EXPECT_EQ(run.json["exit_code"].text(), "0");
}

// The --token pairs given to the server match the --user pairs given to the checker, uid for uid
// and token for token. Where the server gets no --token, the checker is given a token of 0.
INSTANTIATE_TEST_SUITE_P(
    ModesAndTokens, CheckAgainstReferenceServer,
    ::testing::Values(
        ServerCase{"EchoWithoutTokens", {"--quiet"}, {"--user", "1001=0"}},
        ServerCase{
            "RelayWithTokens",
            {"--quiet", "--mode", "relay", "--token", "1001=0x12345678", "--token", "1002=77"},
            {"--mode", "relay", "--user", "1001=0x12345678", "--user", "1002=77", "--only",
             "handshake,signing,data,resend,requests,robust.lengths,robust.kinds,"
             "robust.signatures,robust.stranger,robust.keepalive"}},
        // Relay sends every frame to every client the server still knows,
        // those of earlier checks too: the load checks get a fresh server.
        ServerCase{
            "RelayWithTokensUnderLoad",
            {"--quiet", "--mode", "relay", "--token", "1001=0x12345678", "--token", "1002=77"},
            {"--mode", "relay", "--user", "1001=0x12345678", "--user", "1002=77", "--only",
             "robust.burst,recovery"}},
        // The other two combinations, without the longest checks.
        ServerCase{
            "EchoWithTokens",
            {"--quiet", "--token", "1001=0x12345678"},
            {"--user", "1001=0x12345678", "--only",
             "handshake,signing,data.pass-on,data.numbering,resend,requests,robust.signatures"}},
        ServerCase{"RelayWithoutTokens",
                   {"--quiet", "--mode", "relay"},
                   {"--mode", "relay", "--user", "1001=0", "--user", "1002=0", "--only",
                    "handshake,signing,data.pass-on,data.not-to-sender,resend,requests"}}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// One fault of the server, the checks run against it, and those that must
// fail, each with words its message must carry.
struct FaultCase {
  // name is the test name suffix and relay picks both the server mode and the checker's --mode.
  // only is the checker's --only list. failing maps each check id that must fail to words its
  // message must carry; an empty map means no check may fail.
  const char* name;
  ServerFault fault;
  bool relay;
  const char* only;
  std::map<std::string, std::string> failing;
};

class CheckFindsFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Keeps the socket library initialised for the whole test, since the FaultyServer runs inside
  // this process.
  SocketLibraryScope sockets_;
};

TEST_P(CheckFindsFault, ExactlyTheChecksOfTheBrokenRuleFail) {
  const FaultCase& param = GetParam();
  qvtools::ServerOptions options;
  // Port 0 lets the server take a free port; the checker is pointed at server.port() after Start.
  options.port = 0;
  options.quiet = true;
  options.mode = param.relay ? qvtools::ServerMode::kRelay : qvtools::ServerMode::kEcho;
  // The same uid=token pairs are handed to the checker below, so a faithful server signs what the
  // checker expects.
  options.tokens[1001] = 0x12345678;
  options.tokens[1002] = 77;
  FaultyServer server(param.fault, options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;

  const CheckRun run =
      RunChecker(server.port(), {"--mode", param.relay ? "relay" : "echo", "--user",
                                 "1001=0x12345678", "--user", "1002=77", "--only", param.only});
  // Comparing the two sets of ids catches both a check that should have failed but passed and one
  // that failed when none was expected.
  std::set<std::string> failed;
  for (const auto& entry : run.failed) failed.insert(entry.first);
  std::set<std::string> failing;
  for (const auto& entry : param.failing) failing.insert(entry.first);
  EXPECT_EQ(failed, failing) << run.messages << run.child.output;
  for (const auto& entry : param.failing) {
    const auto found = run.failed.find(entry.first);
    // A missing id is already reported by the set comparison above, so only failures that did
    // happen have their words checked.
    if (found == run.failed.end()) continue;
    EXPECT_NE(found->second.find(entry.second), std::string::npos)
        << entry.first << ": " << found->second;
  }
  // Recomputed from the report rather than from failing, because the expected exit code is 1
  // exactly when a MUST check failed; SHOULD failures alone leave it 0.
  bool must_failed = false;
  for (const JsonValue& check : run.json["checks"].items()) {
    must_failed =
        must_failed || (check["level"].text() == "MUST" && check["result"].text() == "failed");
  }
  EXPECT_EQ(run.child.exit_code, must_failed ? 1 : 0) << run.child.output;
}

// Each case runs only the checks named in only, which keeps runs short. Group names such as
// "handshake" or "data" stand beside single ids such as "data.pass-on".
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFindsFault,
    ::testing::Values(
        // The front alone breaks nothing.
        FaultCase{"None",
                  ServerFault::kNone,
                  false,
                  "handshake.answer,signing,data.pass-on,resend,requests.gap",
                  {}},
        FaultCase{"WrongSignature",
                  ServerFault::kWrongSignature,
                  false,
                  "handshake.answer,signing,data.pass-on,resend.answer",
                  {{"signing.response", "signature of no token"},
                   {"signing.data", "signature of no token"},
                   {"signing.requests", "signature of no token"}}},
        FaultCase{"ShortConnectResponse",
                  ServerFault::kShortResponse,
                  false,
                  "handshake.answer,handshake.repeat,data.pass-on",
                  {{"handshake.answer", "came a connect response of 14 bytes"}}},
        FaultCase{"ResendAnswersRelabelled",
                  ServerFault::kResendRelabelled,
                  false,
                  "data.numbering,resend,recovery",
                  {{"resend.answer", "first sent as number"},
                   {"recovery.loss", "expected every dropped frame got back by asking"}}},
        FaultCase{"ResendAnswersMissing",
                  ServerFault::kResendMissing,
                  true,
                  "data.numbering,resend,recovery",
                  {{"resend.answer", "came nothing"},
                   {"recovery.loss", "expected every dropped frame got back by asking"}}},
        FaultCase{"NoRequestsForGaps",
                  ServerFault::kNoGapRequests,
                  false,
                  "data.numbering,requests.gap,requests.answers",
                  {{"requests.gap", "came no resend request"}}},
        FaultCase{"RelayingToTheSender",
                  ServerFault::kRelayToSender,
                  true,
                  "data.pass-on,data.not-to-sender,data.numbering",
                  {{"data.not-to-sender", "frames came back"}}},
        FaultCase{"DyingOnAnEmptyDatagram",
                  ServerFault::kDiesOnEmpty,
                  false,
                  "handshake.answer,robust.lengths",
                  {{"robust.lengths", "after datagrams of 0 bytes"}}},
        FaultCase{"RenumberingAfterARepeatedRequest",
                  ServerFault::kRenumberOnRepeat,
                  false,
                  "handshake.repeat,handshake.repeat-keeps-numbering,data.numbering",
                  {{"handshake.repeat-keeps-numbering", "after the repeated request"}}},
        // Payloads cut short or emptied once passed data.pass-on and
        // data.lengths, which built the frame they expected from the length
        // that came.
        FaultCase{"PayloadsCutTo1000Bytes",
                  ServerFault::kCutTo1000,
                  false,
                  "data.pass-on,data.lengths,data.numbering",
                  {{"data.pass-on", "a payload of 1000 bytes, not 1005"},
                   {"data.lengths", "a payload of 1000 bytes, not 1001"}}},
        FaultCase{"PayloadsCutTo100Bytes",
                  ServerFault::kCutTo100,
                  true,
                  "data.pass-on,data.lengths,data.numbering",
                  {{"data.pass-on", "a payload of 100 bytes, not 160"},
                   {"data.lengths", "a payload of 100 bytes, not 101"}}},
        FaultCase{"PayloadsEmptied",
                  ServerFault::kEmptyPayload,
                  false,
                  "data.pass-on,data.lengths,data.numbering",
                  {{"data.pass-on", "a payload of 0 bytes, not 1"},
                   {"data.lengths", "a payload of 0 bytes, not 1"}}},
        // Once the checker's duplicates were always adjacent.
        FaultCase{"DroppingOnlyAdjacentDuplicates",
                  ServerFault::kDedupAdjacentOnly,
                  false,
                  "data.duplicates,data.numbering",
                  {{"data.duplicates", "under new numbers"}}},
        // Once caught only through the numbering it put off.
        FaultCase{"DataBeforeTheConnectResponse",
                  ServerFault::kDataBeforeResponse,
                  false,
                  "handshake.answer,data.numbering,data.pass-on",
                  {{"handshake.answer", "data numbered 0 of 27 bytes before the connect response"}}},
        // What the document allows fails nothing: once sending every
        // datagram twice, or the last one again, failed data.duplicates.
        FaultCase{"AllowedEveryDatagramTwice",
                  ServerFault::kEveryDataTwice,
                  false,
                  "handshake,data,resend,requests",
                  {}},
        FaultCase{"AllowedLastDatagramRepeated",
                  ServerFault::kRepeatLast,
                  true,
                  "handshake,data,resend,requests",
                  {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The table as a person reads it, with a failed check's rule and datagrams.
TEST(CheckProgram, TableShowsTheRuleAndTheDatagramsOfAFailedCheck) {
  SocketLibraryScope sockets;
  qvtools::ServerOptions options;
  options.port = 0;
  options.tokens[1001] = 0x12345678;
  // A WrongSignature server with one token, checked without --json so the human-readable table is
  // read.
  FaultyServer server(ServerFault::kWrongSignature, options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // --verbose adds the rule and the datagrams of each failed check to the table.
  const ChildResult child =
      RunProgram({"--server", "127.0.0.1:" + std::to_string(server.port()), "--user",
                  "1001=0x12345678", "--only", "handshake.answer,signing.response", "--verbose"});
  // A SHOULD check failed: reported, but the exit code stays 0.
  EXPECT_EQ(child.exit_code, 0) << child.output;
  const std::string& out = child.output;
  EXPECT_NE(out.find("CHECK"), std::string::npos) << out;
  // The spaces are matched as they stand, so the column widths of the table are part of what is
  // tested.
  EXPECT_NE(out.find("handshake.answer                   MUST   passed"), std::string::npos) << out;
  EXPECT_NE(out.find("signing.response                   SHOULD failed  expected the connect "
                     "response signed with user 1001's token; came a signature of no token"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("rule (docs/protocol.md, Rules for a server): must 1:"), std::string::npos)
      << out;
  // The request and the response, in hex.
  EXPECT_NE(out.find("A         sent   18 bytes: ea 00"), std::string::npos) << out;
  // "ea" and "eb" are 234 and 235, the kinds the echo server tests use for the connect request and
  // its response.
  EXPECT_NE(out.find("A         came   18 bytes: eb 00"), std::string::npos) << out;
  // Bounded by newlines, so the summary must stand as a line of its own.
  EXPECT_NE(out.find("\n1 passed, 1 failed, 0 skipped\n"), std::string::npos) << out;
}

// Nothing listening: the run ends within a few seconds with exit code 2, and
// no check is reported, let alone passed. (Once handshake.wrong-token passed
// and the run took 23 s.)
TEST(CheckProgram, NoServerEndsTheRunAtOnceWithTwo) {
  SocketLibraryScope sockets;
  // A port nothing listens on: one a socket just had.
  uint16_t port = 0;
  {
    // Binding loopback with no port and reading the endpoint back yields a port the system just
    // handed out; closing the socket leaves it without a listener.
    const qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
    qvplatform::Ipv4Endpoint local;
    local.address_be = qvplatform::LoopbackAddress();
    ASSERT_TRUE(qvplatform::Bind(socket, local) && qvplatform::GetLocalEndpoint(socket, &local));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&local.port_be);
    // port_be is in network byte order, high byte first, so reading its two bytes in memory order
    // gives the number on any machine: 47000 is stored as b7 98, and (0xb7 << 8) | 0x98 is 47000.
    port = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    qvplatform::CloseSocket(socket);
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  // The table and the JSON output alike must report the missing server and exit with 2.
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"--server", address, "--user", "1001=0"};
    if (json) args.push_back("--json");
    const auto start = std::chrono::steady_clock::now();
    const ChildResult child = RunProgram(args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(child.exit_code, 2) << child.output;
    EXPECT_NE(child.output.find("no server answers at " + address), std::string::npos)
        << child.output;
    // No check's result may appear at all, so the word "passed" must be absent from the output.
    EXPECT_EQ(child.output.find("passed"), std::string::npos) << child.output;
  }
}

// A relay server checked as an echo server: the messages point at --mode,
// and say that the server still answers, not that it stopped serving.
TEST(CheckProgram, AWrongModeIsHintedAt) {
  TempFolder folder;
  Process server;
  const uint16_t port = StartServer(&server, {"--quiet", "--mode", "relay"},
                                    fs::path(folder / L"server.txt").string());
  ASSERT_NE(port, 0);
  // No --mode is given, so the checker treats the relay server as an echo server.
  const CheckRun run = RunChecker(port, {"--user", "1001=0", "--only", "data.pass-on,robust.kinds"});
  // 1 is what a failed MUST check gives, as opposed to 2 for a missing server or a bad command
  // line.
  EXPECT_EQ(run.child.exit_code, 1) << run.child.output;
  // Exactly the two checks asked for fail, and each message is checked below.
  ASSERT_EQ(run.failed.size(), 2u) << run.messages;
  for (const auto& entry : run.failed) {
    EXPECT_NE(entry.second.find("run with --mode relay"), std::string::npos) << entry.second;
    EXPECT_EQ(entry.second.find("stopped"), std::string::npos) << entry.second;
  }
  EXPECT_NE(run.failed.at("robust.kinds").find("the server still answers"), std::string::npos)
      << run.messages;
}

// --verbose shows the start and the end of a long check's datagrams.
TEST(CheckProgram, VerboseShowsTheFirstAndTheLastDatagrams) {
  TempFolder folder;
  Process server;
  const uint16_t port =
      StartServer(&server, {"--quiet", "--mode", "relay"}, fs::path(folder / L"server.txt").string());
  ASSERT_NE(port, 0);
  // data.lengths against a relay server checked as an echo server fails, with enough datagrams
  // that --verbose leaves some out.
  const ChildResult child =
      RunProgram({"--server", "127.0.0.1:" + std::to_string(port), "--user", "1001=0", "--only",
                  "data.lengths", "--verbose"});
  EXPECT_EQ(child.exit_code, 1) << child.output;
  const std::string& out = child.output;
  // The marker sits between the first datagrams and the last 100, so lines before it and after it
  // are both searched.
  const size_t gap = out.find("datagrams left out; the last 100:");
  ASSERT_NE(gap, std::string::npos) << out;
  // The first is the connect request; the last ones are past the gap.
  EXPECT_NE(out.find("A         sent   18 bytes: ea 00"), std::string::npos) << out;
  EXPECT_NE(out.find(" bytes: ", gap), std::string::npos) << out;
}

TEST(CheckProgram, CommandLinesItDoesNotUnderstandExitWithTwo) {
  // Each command line comes with words its error must carry. A host name instead of an address and
  // port 0 both give a bad --server, a --user without "=" is refused, and a third --user is
  // refused with its own value in the message.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "missing --server ADDRESS:PORT"},
      {{"--server", "127.0.0.1:47000"}, "missing --user UID=TOKEN"},
      {{"--server", "localhost:47000", "--user", "1=2"}, "bad value for --server"},
      {{"--server", "127.0.0.1:0", "--user", "1=2"}, "bad value for --server"},
      {{"--server", "127.0.0.1:47000", "--user", "1"}, "bad value for --user"},
      {{"--server", "127.0.0.1:47000", "--user", "1=2", "--user", "3=4", "--user", "5=6"},
       "bad value for --user: 5=6"},
      {{"--server", "127.0.0.1:47000", "--user", "1=2", "--mode", "mirror"},
       "bad value for --mode"},
      {{"--server", "127.0.0.1:47000", "--user", "1=2", "--only", "data.pass-on,nosuch"},
       "bad value for --only"},
  };
  for (const auto& each : cases) {
    const ChildResult child = RunProgram(each.args);
    EXPECT_EQ(child.exit_code, 2) << child.output;
    EXPECT_NE(child.output.find(each.says), std::string::npos) << child.output;
  }
  // --help exits 0 and lists every check id that AllChecks knows.
  const ChildResult help = RunProgram({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const qvcheck::Check& check : qvcheck::AllChecks()) {
    EXPECT_NE(help.output.find(check.id), std::string::npos) << check.id;
  }
}

// docs/protocol.md lists every check by id, with its level, next to its rule.
TEST(CheckTable, EveryCheckIsListedInTheProtocolDocument) {
  // The path comes from QVNT_PROTOCOL_DOC; an unreadable file reads as an empty string, and the
  // section search below then fails.
  std::ifstream in(QVNT_PROTOCOL_DOC);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t section = doc.find("## Conformance checks");
  ASSERT_NE(section, std::string::npos);
  std::set<std::string> ids;
  for (const qvcheck::Check& check : qvcheck::AllChecks()) {
    // insert() gives false as its second member for an id seen before, so a duplicate id is
    // reported by name.
    EXPECT_TRUE(ids.insert(check.id).second) << "twice: " << check.id;
    EXPECT_GT(std::string(check.rule).size(), 20u) << check.id;
    EXPECT_NE(doc.find("## " + std::string(check.section)), std::string::npos) << check.section;
    // The row takes the form "| `handshake.answer` | MUST |" and is searched only from the
    // conformance section on, so a mention elsewhere does not count.
    const std::string row = std::string("| `") + check.id + "` | " +
                            (check.level == qvcheck::Level::kMust ? "MUST" : "SHOULD") + " |";
    EXPECT_NE(doc.find(row, section), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace qvtest
