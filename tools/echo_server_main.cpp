// qvnt_echo_server: answers the client's connect requests on 127.0.0.1 and
// echoes its data back, for trying a host end to end. See --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/udp_socket.h"
#include "tools/echo_server.h"

namespace {

// Used when --port is absent; the usage text prints this same value.
constexpr uint16_t kDefaultPort = 47000;

// Set by SIGINT and SIGTERM; the server looks at it between datagrams.
std::atomic<bool> g_stop{false};
// OnStopSignal stores into this flag from inside a signal handler, where only lock-free atomics
// may be touched, so a platform without them fails to build.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) { g_stop.store(true); }

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: qvnt_echo_server [--port N] [--duration S] [--help]\n"
               "\n"
               "Listens on 127.0.0.1, answers connect requests and sends every data\n"
               "datagram back to its sender, numbered from 0 per sender.\n"
               "\n"
               "  --port N      UDP port to listen on (default %u; 0 picks a free one)\n"
               "  --duration S  stop after S seconds (default: run until Ctrl+C)\n"
               "  --help        show this text\n"
               "\n"
               "Prints 'listening on 127.0.0.1:<port>' once ready, and per-client\n"
               "counts when it stops.\n",
               static_cast<unsigned>(kDefaultPort));
}

// Parses a whole decimal number no larger than `max`.
bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
  // A leading digit is required because strtoul would otherwise skip whitespace and accept a sign;
  // a null text, which comes from an option given last with no value, is refused here too.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  // Trailing characters are refused; a number too large for unsigned long comes back as ULONG_MAX
  // and fails the max test.
  if (*end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = kDefaultPort;
  unsigned long duration_s = 0;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    } else if (std::strcmp(option, "--port") == 0 && ParseNumber(value, 65535, &port)) {
      ++i;
    } else if (std::strcmp(option, "--duration") == 0 && ParseNumber(value, 4000000, &duration_s)) {
      ++i;
    } else {
      std::fprintf(stderr, "qvnt_echo_server: bad option or value: %s%s%s\n\n", option,
                   value != nullptr ? " " : "", value != nullptr ? value : "");
      PrintUsage(stderr);
      return 2;
    }
  }

  if (!qvplatform::InitSocketLibrary()) {
    std::fprintf(stderr, "qvnt_echo_server: the socket library did not start\n");
    return 1;
  }
  int exit_code = 0;
  {
    qvtools::EchoServer server;
    std::string error;
    if (!server.Open(static_cast<uint16_t>(port), &error)) {
      std::fprintf(stderr, "qvnt_echo_server: %s\n", error.c_str());
      exit_code = 1;
    } else {
      std::signal(SIGINT, OnStopSignal);
      std::signal(SIGTERM, OnStopSignal);
      // The flush lets a script reading a pipe see the ready line at once.
      std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
      std::fflush(stdout);

      // The largest accepted value, 4000000 s, becomes 4000000000 ms, which fits in 32 bits (at
      // most 4294967295); 0 s gives 0, which Run treats as no time limit.
      if (!server.Run(g_stop, static_cast<uint32_t>(duration_s * 1000))) {
        std::fprintf(stderr, "qvnt_echo_server: the socket keeps failing (error %d)\n",
                     qvplatform::LastSocketError());
        exit_code = 1;
      }
      // The counts are printed after a socket failure as well as after a normal stop.
      std::printf("stopped\n%s",
                  qvtools::FormatStats(server.Stats(), server.untracked_datagrams()).c_str());
      std::fflush(stdout);
    }
  }
  qvplatform::ShutdownSocketLibrary();
  return exit_code;
}
