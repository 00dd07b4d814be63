// qvnt_check's command line.
#ifndef QVNT_TOOLS_QVNT_CHECK_CHECK_OPTIONS_H_
#define QVNT_TOOLS_QVNT_CHECK_CHECK_OPTIONS_H_

#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tools/common/command_line.h"
#include "tools/qvnt_check/probe_client.h"

namespace qvcheck {

struct CheckOptions {
  qvplatform::Ipv4Endpoint server;  // --server ADDRESS:PORT, required
  std::vector<User> users;          // --user UID=TOKEN, one or two
  bool relay = false;               // --mode relay
  std::vector<std::string> only;    // --only ID,...: check ids or families
  bool json = false;
  bool verbose = false;
};

// Reads the command line (without the program name). kBad comes with a
// one-line reason in *error (a missing --server or --user, an unknown check
// id, a third user, ...).
qvcli::CommandLine::Outcome ParseCheckOptions(int argc, const char* const* argv,
                                              CheckOptions* options, std::string* error);

// A dotted IPv4 address and a port, "127.0.0.1:47000"; false for anything else.
bool ParseServerAddress(const char* text, qvplatform::Ipv4Endpoint* endpoint);

// The --help text.
std::string CheckUsage();

}  // namespace qvcheck

#endif  // QVNT_TOOLS_QVNT_CHECK_CHECK_OPTIONS_H_
