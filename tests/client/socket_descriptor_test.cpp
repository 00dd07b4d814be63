// The client's sockets in a host that closed its standard streams: a real
// host process closes descriptors 0 to 2 and connects; none of its sockets
// may take their place (the host's next printf would go to the server), and
// none may be inherited by a program it starts.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/udp_test_server.h"
#include "util/paths.h"

namespace qvtest {
namespace {

TEST(ClientSocket, NeverTakesTheStandardDescriptorsAndClosesOnExec) {
  UdpTestServer server;
  const int port = (server.port_be() >> 8) | ((server.port_be() & 0xFF) << 8);
  const ChildResult result =
      RunChild(qvutil::GetProcessFolder() + QVNT_HOST_FILE, {std::to_string(port)}, 60000);
  ASSERT_TRUE(result.started);
  ASSERT_FALSE(result.timed_out);
  // 3: a socket on 0, 1 or 2; 4: one without close-on-exec; 1: no connect.
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace
}  // namespace qvtest
