// Seams for the library's own tests; hosts never use them.
#ifndef QVNT_CLIENT_TESTING_H_
#define QVNT_CLIENT_TESTING_H_

#include <cstdint>

#include "client/QVNetTrans.h"

namespace qvnet {
namespace testing {

// Shortens the keep-alive interval of a client made by CreateNetTransClient,
// so that tests need not wait a minute. Call it before Connect.
void SetKeepAliveInterval(INetTransCOM* client, int32_t milliseconds);

// Client objects alive in this process (constructed, not yet destroyed).
int32_t LiveClientCount();

// Runs only the connect handshake of Connect against the server at `address`
// and `port` (network byte order) on the calling thread, starts no thread,
// and closes the socket again. 1 when the server answered, 0 otherwise.
int32_t RunHandshake(INetTransCOM* client, uint32_t address, uint16_t port);

// The client's socket, for fault injection on it.
intptr_t SocketOf(INetTransCOM* client);

}  // namespace testing
}  // namespace qvnet

#endif  // QVNT_CLIENT_TESTING_H_
