// qvnt_check: checks a datagram server against docs/protocol.md, rule by
// rule. See --help.
#include <cstdio>
#include <string>

#include "platform/udp_socket.h"
#include "tools/common/command_line.h"
#include "tools/qvnt_check/check_options.h"
#include "tools/qvnt_check/check_run.h"

int main(int argc, char** argv) {
  qvcheck::CheckOptions options;
  std::string error;
  // argv + 1 skips the program name.
  switch (qvcheck::ParseCheckOptions(argc - 1, argv + 1, &options, &error)) {
    case qvcli::CommandLine::Outcome::kBad:
      std::fprintf(stderr, "%s\n", qvcli::UsageError("qvnt_check", error).c_str());
      return qvcli::kExitUsage;
    case qvcli::CommandLine::Outcome::kHelp:
      std::fputs(qvcheck::CheckUsage().c_str(), stdout);
      return qvcli::kExitOk;
    case qvcli::CommandLine::Outcome::kVersion:
      std::printf("%s\n", qvcli::VersionLine("qvnt_check").c_str());
      return qvcli::kExitOk;
    case qvcli::CommandLine::Outcome::kRun:
      break;
  }
  // From here on every exit must call ShutdownSocketLibrary, as both return paths below do.
  if (!qvplatform::InitSocketLibrary()) {
    std::fprintf(stderr, "qvnt_check: the socket library did not start\n");
    return qvcli::kExitFailure;
  }
  // Without a server every check would wait out its time and prove nothing.
  std::string why;
  // An unreachable server ends the run with kExitUsage rather than with failed checks.
  if (!qvcheck::ServerAnswers(options, &why)) {
    std::fprintf(stderr, "qvnt_check: %s\n", why.c_str());
    qvplatform::ShutdownSocketLibrary();
    return qvcli::kExitUsage;
  }
  // The table head is printed and flushed before any check runs, so each row appears as soon as
  // its check ends.
  if (!options.json) {
    std::fputs(qvcheck::TableHead(options).c_str(), stdout);
    std::fflush(stdout);
  }
  const std::vector<qvcheck::CheckRecord> records =
      qvcheck::RunChecks(options, [&options](const qvcheck::CheckRecord& record) {
        // In JSON mode nothing is printed per check; the whole JSON document is written at the
        // end.
        if (options.json) return;
        std::fputs(qvcheck::TableRow(record, options.verbose).c_str(), stdout);
        std::fflush(stdout);
      });
  if (options.json) {
    std::fputs(qvcheck::Json(options, records).c_str(), stdout);
  } else {
    std::printf("\n%s\n", qvcheck::Summary(records).c_str());
  }
  std::fflush(stdout);
  qvplatform::ShutdownSocketLibrary();
  // The exit code is derived from the check records alone.
  return qvcheck::ExitCode(records);
}
