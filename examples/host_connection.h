// What every example host does to reach its server: the command-line options
// naming the server and the user, and the steps from nothing to a connected
// client and back. Each host keeps its own messages where they differ.
#ifndef QVNT_EXAMPLES_HOST_CONNECTION_H_
#define QVNT_EXAMPLES_HOST_CONNECTION_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QVNetTrans.h"
#include "host_sockets.h"

namespace examples {

struct ConnectionOptions {
  explicit ConnectionOptions(int64_t default_uid) : uid(default_uid) {}

  const char* server = "127.0.0.1";
  uint16_t port = 47000;
  int64_t uid;
  uint32_t token = 0;
};

// A whole decimal number (or 0x hexadecimal) from min to max.
inline bool ParseNumber(const char* text, uint32_t min, uint32_t max, uint32_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  const unsigned long long parsed = strtoull(text, &end, hex ? 16 : 10);
  if (*end != '\0' || parsed < min || parsed > max) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

inline bool ParseUid(const char* text, int64_t* uid) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long long parsed = strtoll(text, &end, 10);
  if (*end != '\0') return false;
  *uid = parsed;
  return true;
}

// True when `name` is --server, --port, --uid or --token; *ok then says
// whether `value` was good for it.
inline bool ParseConnectionOption(const char* name, const char* value, ConnectionOptions* options,
                                  bool* ok) {
  uint32_t number = 0;
  if (strcmp(name, "--server") == 0) {
    options->server = value;
    *ok = true;
  } else if (strcmp(name, "--port") == 0) {
    *ok = ParseNumber(value, 1, 65535, &number);
    if (*ok) options->port = static_cast<uint16_t>(number);
  } else if (strcmp(name, "--uid") == 0) {
    *ok = ParseUid(value, &options->uid);
  } else if (strcmp(name, "--token") == 0) {
    *ok = ParseNumber(value, 0, 0xFFFFFFFFu, &options->token);
  } else {
    return false;
  }
  return true;
}

// Reads the command line as `--name value` pairs. The connection options are
// read here; any other pair goes to parse_own(name, value), which returns
// false for a name it does not know or a value it does not take.
template <typename ParseOwn>
bool ParseCommandLine(int argc, char** argv, ConnectionOptions* connection, ParseOwn parse_own) {
  for (int i = 1; i < argc; i += 2) {
    const char* name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return false;
    bool ok = false;
    if (!ParseConnectionOption(name, value, connection, &ok)) ok = parse_own(name, value);
    if (!ok) return false;
  }
  return true;
}

inline bool AsksForHelp(int argc, char** argv) {
  return argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
}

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
  const uint64_t uid = static_cast<uint64_t>(options.uid);
  // The two host values come back in every notification; these hosts need none.
  client->SetUserInfo(0, 0, static_cast<uint32_t>(uid), static_cast<uint32_t>(uid >> 32),
                      options.token);
  return client;
}

// Says where it connects to, as "<prefix>connecting to ...<suffix>", and
// connects; true once the server answered. The line is flushed first, so
// that a log shows it while the handshake waits.
inline bool Connect(INetTransCOM* client, const ConnectionOptions& options, uint32_t address,
                    const char* prefix, const char* suffix) {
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
