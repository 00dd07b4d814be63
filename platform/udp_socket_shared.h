// What the socket code both platforms share (udp_socket.cpp) lends the
// platform's own socket file: the conversions of the socket address, and the
// one-send-each fallback of a batch.
#ifndef QVNT_PLATFORM_UDP_SOCKET_SHARED_H_
#define QVNT_PLATFORM_UDP_SOCKET_SHARED_H_

#include "platform/udp_socket.h"

struct sockaddr_in;  // the system's; a struct of this name on both platforms

namespace qvplatform {
namespace internal {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint);
Ipv4Endpoint FromSockaddr(const sockaddr_in& address);

// Sends the datagrams one SendConnected each, in order; returns how many
// went out before the first that failed (LastSocketError() says why).
int SendEachConnected(SocketHandle socket, const OutgoingDatagram* datagrams, int count);

}  // namespace internal
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_UDP_SOCKET_SHARED_H_
