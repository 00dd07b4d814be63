// qvnt_server: the reference datagram server on 127.0.0.1, for trying a host
// end to end and for watching it cope with a bad network. See --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/udp_socket.h"
#include "tools/qvnt_server/reference_server.h"
#include "tools/qvnt_server/server_options.h"

namespace {

// Set by SIGINT and SIGTERM; the server looks at it at least every 100 ms.
std::atomic<bool> g_stop{false};
// A signal handler may only touch an atomic that needs no lock, so the build fails rather than let
// OnStopSignal take one.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The handler only stores true; Run looks at the flag at least every 100 ms and returns normally,
// so the report below is still printed.
extern "C" void OnStopSignal(int) { g_stop.store(true); }

std::string Percent(double probability) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros, so a probability of 0.05 prints as
  // "5%" and 0.125 as "12.5%".
  std::snprintf(text, sizeof(text), "%g%%", probability * 100.0);
  return text;
}

// One line saying what the simulated network does, or that it is off.
std::string DescribeLink(const qvtools::ServerOptions& options) {
  const qvtools::LinkConditions& link = options.link;
  if (link.Perfect()) return "simulated network: off (a perfect link)";
  return "simulated network, both ways: loss " + Percent(link.loss) + ", reorder " +
         Percent(link.reorder) + ", duplicate " + Percent(link.duplicate) + ", delay " +
         std::to_string(link.delay_ms) + " ms + jitter 0.." + std::to_string(link.jitter_ms) +
         " ms, seed " + std::to_string(options.seed);
}

}  // namespace

int main(int argc, char** argv) {
  qvtools::ServerOptions options;
  std::string error;
  // argv[0] is the program name, so the parser gets the arguments after it.
  switch (qvtools::ParseServerOptions(argc - 1, argv + 1, &options, &error)) {
    case qvcli::CommandLine::Outcome::kBad:
      std::fprintf(stderr, "%s\n", qvcli::UsageError("qvnt_server", error).c_str());
      return qvcli::kExitUsage;
    case qvcli::CommandLine::Outcome::kHelp:
      std::fputs(qvtools::ServerUsage().c_str(), stdout);
      return qvcli::kExitOk;
    case qvcli::CommandLine::Outcome::kVersion:
      std::printf("%s\n", qvcli::VersionLine("qvnt_server").c_str());
      return qvcli::kExitOk;
    case qvcli::CommandLine::Outcome::kRun:
      break;
  }

  // Open needs the socket library started; it is shut down last, after the server is gone.
  if (!qvplatform::InitSocketLibrary()) {
    std::fprintf(stderr, "qvnt_server: the socket library did not start\n");
    return qvcli::kExitFailure;
  }
  int exit_code = qvcli::kExitOk;
  {
    // The block ends the server's life before ShutdownSocketLibrary runs below.
    qvtools::ReferenceServer server(options);
    if (!server.Open(&error)) {
      std::fprintf(stderr, "qvnt_server: %s\n", error.c_str());
      exit_code = qvcli::kExitFailure;
    } else {
      if (!options.quiet) {
        // With --quiet no sink is set, so no line is printed per connecting or forgotten client.
        server.SetEventSink([](const std::string& line) {
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        });
      }
      // The handlers are installed only once the socket is open, just before Run, which is what
      // watches g_stop.
      std::signal(SIGINT, OnStopSignal);
      std::signal(SIGTERM, OnStopSignal);
      // port() gives the bound port, so with --port 0 this prints the free port the system picked.
      std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
      std::printf("mode %s; %s; %u user token(s)\n", qvtools::ModeName(options.mode),
                  DescribeLink(options).c_str(), static_cast<unsigned>(options.tokens.size()));
      std::fflush(stdout);

      // Even when the socket keeps failing, the statistics are still printed below, and the exit
      // code becomes 1.
      if (!server.Run(g_stop)) {
        std::fprintf(stderr, "qvnt_server: the socket keeps failing (error %d)\n",
                     qvplatform::LastSocketError());
        exit_code = qvcli::kExitFailure;
      }
      std::printf("stopped\n%s", server.Report().c_str());
      std::fflush(stdout);
    }
  }
  qvplatform::ShutdownSocketLibrary();
  return exit_code;
}
