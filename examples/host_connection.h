// What every example host does to reach its server: the command-line options
// naming the server and the user, and the steps from nothing to a connected
// client and back. Each host keeps its own messages where they differ.
#ifndef QVNT_EXAMPLES_HOST_CONNECTION_H_
#define QVNT_EXAMPLES_HOST_CONNECTION_H_

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "QVNetTrans.h"
#include "host_sockets.h"
#include "tools/common/command_line.h"

namespace examples {

struct ConnectionOptions {
  explicit ConnectionOptions(int64_t default_uid) : uid(default_uid) {}

  const char* server = "127.0.0.1";
  uint16_t port = 47000;
  int64_t uid;
  uint32_t token = 0;
  uint32_t resend_attempts = 1;  // QVNT_OPTION_RESEND_ATTEMPTS
  // Further options of INetTransOptions, as --option N=V gave them (number,
  // value), set in this order right after the client is created.
  std::vector<std::pair<uint32_t, uint32_t>> client_options;
};

// Reads "N=V" (both decimal, V also 0x hex) into *option.
inline bool ParseClientOption(const char* text, std::pair<uint32_t, uint32_t>* option) {
  const char* equals = strchr(text, '=');
  if (equals == nullptr) return false;
  const std::string number(text, static_cast<size_t>(equals - text));
  return qvcli::ParseUnsigned32(number.c_str(), 0, 0xFFFFFFFFu, false, &option->first) &&
         qvcli::ParseUnsigned32(equals + 1, 0, 0xFFFFFFFFu, true, &option->second);
}

// Declares --server, --port, --uid, --token, --resend-attempts and --option
// (which may come more than once) on `line`.
inline void AddConnectionOptions(qvcli::CommandLine* line, ConnectionOptions* options) {
  line->Value("--server", "A.B.C.D, an IPv4 address such as 127.0.0.1",
              [options](const char* value) {
                uint32_t address = 0;
                if (!ParseAddress(value, &address)) return false;
                options->server = value;
                return true;
              });
  line->Value("--port", "N, 1..65535", [options](const char* value) {
    uint32_t port = 0;
    if (!qvcli::ParseUnsigned32(value, 1, 65535, false, &port)) return false;
    options->port = static_cast<uint16_t>(port);
    return true;
  });
  line->Value("--uid", "N, a 64-bit user id",
              [options](const char* value) { return qvcli::ParseSigned(value, &options->uid); });
  line->Value("--token", "T, 32 bits in decimal or 0x hex", [options](const char* value) {
    return qvcli::ParseUnsigned32(value, 0, 0xFFFFFFFFu, true, &options->token);
  });
  line->Value("--resend-attempts", "N, 1..16", [options](const char* value) {
    return qvcli::ParseUnsigned32(value, 1, QVNT_RESEND_ATTEMPTS_MAX, false,
                                  &options->resend_attempts);
  });
  line->Value("--option", "N=V, an option number and its value", [options](const char* value) {
    std::pair<uint32_t, uint32_t> option;
    if (!ParseClientOption(value, &option)) return false;
    options->client_options.push_back(option);
    return true;
  });
}

// Sets one option of the client through its INetTransOptions interface;
// false when the library refuses it (or has no such interface).
inline bool SetClientOption(INetTransCOM* client, uint32_t option, uint32_t value) {
  const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
  INetTransOptions* options = nullptr;
  if (client->QueryInterface(&iid, reinterpret_cast<void**>(&options)) != QVNT_S_OK) return false;
  const bool set = options->SetOption(option, value) == 0;
  options->Release();
  return set;
}

// Sets how many times the client asks for a missing datagram; false when the
// library refuses.
inline bool SetResendAttempts(INetTransCOM* client, uint32_t attempts) {
  return SetClientOption(client, QVNT_OPTION_RESEND_ATTEMPTS, attempts);
}

// The lines of the usage text for the options AddConnectionOptions declares.
inline void PrintConnectionOptions(FILE* out, int64_t default_uid) {
  fprintf(out,
          "  --server A.B.C.D  the server's IPv4 address (default 127.0.0.1)\n"
          "  --port N          the server's UDP port, 1..65535 (default 47000)\n"
          "  --uid N           the 64-bit user id to connect as (default %lld)\n"
          "  --token T         the signing token, 32 bits in decimal or 0x hex\n"
          "                    (default 0)\n"
          "  --resend-attempts N\n"
          "                    how often a missing frame is asked for, 1..16\n"
          "                    (default 1)\n"
          "  --option N=V      set option N of the client library to V right after\n"
          "                    creating the client (INetTransOptions::SetOption; may\n"
          "                    come more than once, set in order); one the library\n"
          "                    refuses ends the program with exit code 1\n",
          static_cast<long long>(default_uid));
}

// A host's usage text: its own parts around the lines of the connection's
// options, which every host lists alike, and the help, version and exit-code
// lines every usage text ends with.
struct HostUsage {
  std::string head;     // "usage: ..." down to "Options:" and any option listed first
  std::string options;  // the host's options listed after the connection's
  const char* exit_codes;
};

// The command line of an example host: the connection's options, declared
// as it is made, and the host's own, through the forms the hosts share.
class HostCommandLine {
 public:
  HostCommandLine(const char* program, HostUsage usage, ConnectionOptions* connection)
      : program_(program), usage_(std::move(usage)), default_uid_(connection->uid) {
    AddConnectionOptions(&line_, connection);
  }

  // An option naming a file; an empty name is refused.
  void Path(const char* name, const char** path) {
    line_.Value(name, "FILE", [path](const char* value) {
      *path = value;
      return *value != '\0';
    });
  }

  // The same for the file the host cannot run without: a command line that
  // leaves *path null is a mistake, "missing --name FILE".
  void RequiredPath(const char* name, const char** path) {
    Path(name, path);
    required_.push_back(std::make_pair(name, path));
  }

  // A whole decimal number from min to max; `form` names it in messages, as
  // "MS, 0..10000" (kept as given, so a literal).
  void Number(const char* name, const char* form, uint32_t min, uint32_t max, uint32_t* number) {
    line_.Value(name, form, [min, max, number](const char* value) {
      return qvcli::ParseUnsigned32(value, min, max, false, number);
    });
  }

  // Reads the command line. Returns -1 when the program is to run; otherwise
  // the exit code to end with, after printing the usage for --help, the
  // version for --version, or the reason and the usage for a mistake (a
  // required file left out is one).
  int Read(int argc, char** argv) {
    switch (line_.Read(argc - 1, argv + 1)) {
      case qvcli::CommandLine::Outcome::kRun:
        break;
      case qvcli::CommandLine::Outcome::kHelp:
        PrintUsage(stdout);
        return qvcli::kExitOk;
      case qvcli::CommandLine::Outcome::kVersion:
        printf("%s\n", qvcli::VersionLine(program_).c_str());
        return qvcli::kExitOk;
      case qvcli::CommandLine::Outcome::kBad:
        return Mistake(line_.error());
    }
    for (const std::pair<const char*, const char**>& required : required_) {
      if (*required.second == nullptr) {
        return Mistake(std::string("missing ") + required.first + " FILE");
      }
    }
    return -1;
  }

 private:
  void PrintUsage(FILE* out) const {
    fputs(usage_.head.c_str(), out);
    PrintConnectionOptions(out, default_uid_);
    fputs(usage_.options.c_str(), out);
    fprintf(out,
            "  --help            this text\n"
            "  --version         the version\n"
            "\n"
            "Exit codes: %s\n",
            usage_.exit_codes);
  }

  int Mistake(const std::string& error) const {
    fprintf(stderr, "%s\n\n", qvcli::UsageError(program_, error).c_str());
    PrintUsage(stderr);
    return qvcli::kExitUsage;
  }

  const char* program_;
  HostUsage usage_;
  int64_t default_uid_;  // the connection's before reading, for the usage text
  qvcli::CommandLine line_;
  std::vector<std::pair<const char*, const char**>> required_;  // option name, its path
};

// Starts the socket library and creates a client that reports to `notify`
// and speaks for the user of `options`. When a step fails it says so on
// stderr, leaves the socket library stopped and returns null.
inline INetTransCOM* OpenClient(const char* program, const ConnectionOptions& options,
                                NetTransNotifyProc notify) {
  if (!StartSockets()) {
    fprintf(stderr, "%s: the socket library did not start\n", program);
    return nullptr;
  }
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, notify) != 0) {
    fprintf(stderr, "%s: CreateNetTransClient failed\n", program);
    StopSockets();
    return nullptr;
  }
  for (const std::pair<uint32_t, uint32_t>& option : options.client_options) {
    if (!SetClientOption(client, option.first, option.second)) {
      fprintf(stderr, "%s: the library refuses --option %u=%u\n", program,
              static_cast<unsigned>(option.first), static_cast<unsigned>(option.second));
      client->Release();
      StopSockets();
      return nullptr;
    }
  }
  const uint64_t uid = static_cast<uint64_t>(options.uid);
  // The two host values come back in every notification; these hosts need none.
  client->SetUserInfo(0, 0, static_cast<uint32_t>(uid), static_cast<uint32_t>(uid >> 32),
                      options.token);
  if (!SetResendAttempts(client, options.resend_attempts)) {
    fprintf(stderr, "%s: the library does not take --resend-attempts %u\n", program,
            static_cast<unsigned>(options.resend_attempts));
    client->Release();
    StopSockets();
    return nullptr;
  }
  return client;
}

// The client's own counters, through its INetTransStats interface; all zero
// when the library has none.
inline NetTransStats ReadStats(INetTransCOM* client) {
  NetTransStats stats;
  memset(&stats, 0, sizeof(stats));
  const QVNetTransIID iid = QVNT_IID_INETTRANSSTATS_INIT;
  INetTransStats* view = nullptr;
  if (client->QueryInterface(&iid, reinterpret_cast<void**>(&view)) == QVNT_S_OK) {
    stats.size = sizeof(stats);
    view->GetStats(&stats);
    view->Release();
  }
  return stats;
}

// Says where it connects to, as "<prefix>connecting to ...<suffix>", and
// connects; true once the server answered. The line is flushed first, so
// that a log shows it while the handshake waits.
inline bool Connect(INetTransCOM* client, const ConnectionOptions& options, const char* prefix,
                    const char* suffix) {
  uint32_t address = 0;
  ParseAddress(options.server, &address);  // the default, or checked when --server was read
  printf("%sconnecting to %s:%u as user %lld%s\n", prefix, options.server,
         static_cast<unsigned>(options.port), static_cast<long long>(options.uid), suffix);
  fflush(stdout);
  return client->Connect(address, NetworkPort(options.port)) == 0;
}

// The voice hosts' line for a server that never answered the connect request.
inline void PrintNoConnection(const char* program, const ConnectionOptions& options) {
  printf("%s: NO connection - no answer from %s:%u (is qvnt_server running?)\n", program,
         options.server, static_cast<unsigned>(options.port));
}

// Stops the client's receive thread, so that whatever the notification
// function counted is final, then ends the client and the socket library.
inline void CloseClient(INetTransCOM* client) {
  client->Disconnect();
  client->Release();
  StopSockets();
}

}  // namespace examples

#endif  // QVNT_EXAMPLES_HOST_CONNECTION_H_
