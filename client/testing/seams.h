// Seams for the library's own tests; hosts never use them.
#ifndef QVNT_CLIENT_TESTING_SEAMS_H_
#define QVNT_CLIENT_TESTING_SEAMS_H_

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

// Connects like Connect but starts no thread: the caller then plays the
// receive thread with DeliverDatagram. 1 when the server answered.
int32_t ConnectWithoutThreads(INetTransCOM* client, uint32_t address, uint16_t port);

// What the receive thread does with one datagram it read: the receive buffer
// is zero-filled and takes the bytes (a datagram longer than the buffer
// arrives as too long, as from the socket), then the sender and length
// checks and the dispatch run on the calling thread. Address and port of the
// sender in network byte order.
void DeliverDatagram(INetTransCOM* client, const uint8_t* bytes, uint32_t length,
                     uint32_t fromAddress, uint16_t fromPort);

// Forgets the numbers received since connecting, as Disconnect does.
void ResetReceiveState(INetTransCOM* client);

// Where handed-over payloads may lie: the receive buffer, and the buffer in
// which a datagram far ahead waits for its successor; each `size` bytes.
void ReceiveBuffers(INetTransCOM* client, const uint8_t** receive, const uint8_t** held,
                    uint32_t* size);

// The client's socket, for fault injection on it.
intptr_t SocketOf(INetTransCOM* client);

}  // namespace testing
}  // namespace qvnet

#endif  // QVNT_CLIENT_TESTING_SEAMS_H_
