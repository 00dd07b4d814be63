// How the reference server is set up, and reading that from its command line.
#ifndef QVNT_TOOLS_QVNT_SERVER_SERVER_OPTIONS_H_
#define QVNT_TOOLS_QVNT_SERVER_SERVER_OPTIONS_H_

#include <cstdint>
#include <map>
#include <string>

#include "tools/common/command_line.h"
#include "tools/qvnt_server/simulated_link.h"

namespace qvtools {

// The port the server listens on unless told otherwise; hosts and the
// example programs use it as their default too.
constexpr uint16_t kDefaultServerPort = 47000;
// Clients served at once unless told otherwise, and the most --max-clients
// takes.
constexpr uint32_t kDefaultMaxClients = 4096;
constexpr uint32_t kMaxClientsLimit = 65536;

enum class ServerMode {
  kEcho,   // a client's data go back to that client
  kRelay,  // a client's data go to every other connected client
};

// The farthest extra copy: the server keeps the last 16 datagrams per client.
constexpr uint32_t kMaxExtraCopyDistance = 15;

struct ServerOptions {
  uint16_t port = kDefaultServerPort;  // 0: any free port
  ServerMode mode = ServerMode::kEcho;
  // Signing tokens by user id. The datagrams of a user listed here must carry
  // that token's signature; those of anyone else are taken unchecked. What
  // the server sends to a listed user is signed with the user's token, the
  // rest with token 0.
  std::map<int64_t, uint32_t> tokens;
  // The simulated network, applied in both directions (each direction draws
  // from its own generator, seeded from `seed`).
  LinkConditions link;
  uint64_t seed = 1;
  // A client that has sent nothing valid for this long is forgotten (it must
  // connect again). Clients send a pair of keep-alives every 60 seconds.
  uint32_t forget_after_ms = 180000;
  // Serve this long, then stop; 0: until stopped.
  uint32_t duration_ms = 0;
  // Senders beyond this many at once are not served: their datagrams are
  // counted and dropped until a client is forgotten.
  uint32_t max_clients = kDefaultMaxClients;
  bool quiet = false;  // no line per connecting or forgotten client
  // How many times a number missing from what a client sends is asked for
  // (1: once; up to qvnet::ResendSchedule::kMaxAttempts), again after the
  // adaptive interval while the number is still welcome.
  uint32_t resend_attempts = 1;
  // With each new data datagram m sent to a client, also send it m - K again
  // (0: off; 2..15): time diversity against bursts of loss on the way down.
  uint32_t extra_copy_distance = 0;
};

// Reads the command line (without the program name) into *options. kBad
// comes with a one-line reason in *error; kHelp and kVersion stop the reading.
qvcli::CommandLine::Outcome ParseServerOptions(int argc, const char* const* argv,
                                               ServerOptions* options, std::string* error);

// Declares the simulated network's options (--loss, --loss-burst, --reorder, --duplicate,
// --delay, --jitter, --seed) on `line`, for every program that offers them.
void AddLinkOptions(qvcli::CommandLine* line, LinkConditions* link, uint64_t* seed);

// The --help text.
std::string ServerUsage();

const char* ModeName(ServerMode mode);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_SERVER_SERVER_OPTIONS_H_
