// The part of the UDP socket code that is the same on both platforms. The
// system's names come from socket_system.h of the folder the build chose
// (posix/ or win32/); what differs in substance stays in that folder's
// udp_socket_*.cpp.
#include "platform/udp_socket.h"

#include "platform/udp_socket_shared.h"
#include "socket_system.h"

namespace qvplatform {
namespace internal {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.address_be;
  address.sin_port = endpoint.port_be;
  return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address) {
  Ipv4Endpoint endpoint;
  endpoint.address_be = address.sin_addr.s_addr;
  endpoint.port_be = address.sin_port;
  return endpoint;
}

int SendEachConnected(SocketHandle socket, const OutgoingDatagram* datagrams, int count) {
  for (int i = 0; i < count; ++i) {
    if (SendConnected(socket, datagrams[i].data, datagrams[i].length) < 0) return i;
  }
  return count;
}

}  // namespace internal

namespace {

using internal::Native;

// Winsock takes option values as char bytes, POSIX as any bytes: a char
// pointer suits both.
template <typename Value>
bool SetSocketOption(SocketHandle socket, int option, const Value& value) {
  return setsockopt(Native(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                    sizeof(value)) == 0;
}

}  // namespace

uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

bool SetReceiveBufferSize(SocketHandle socket, int bytes) {
  return SetSocketOption(socket, SO_RCVBUF, bytes);
}

bool SetSendBufferSize(SocketHandle socket, int bytes) {
  return SetSocketOption(socket, SO_SNDBUF, bytes);
}

bool SetAbortiveClose(SocketHandle socket) {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  return SetSocketOption(socket, SO_LINGER, option);
}

bool SetReuseAddress(SocketHandle socket, bool on) {
  return SetSocketOption(socket, SO_REUSEADDR, on ? 1 : 0);
}

bool Bind(SocketHandle socket, const Ipv4Endpoint& local) {
  const sockaddr_in address = internal::ToSockaddr(local);
  return bind(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint* local) {
  sockaddr_in address{};
  internal::SocketAddressLength length = sizeof(address);
  if (getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  if (address.sin_family != AF_INET) {
    internal::SetLastSocketError(internal::kAddressFamilyNotSupported);
    return false;
  }
  *local = internal::FromSockaddr(address);
  return true;
}

int WaitReadable(SocketHandle socket, uint32_t timeout_ms, bool* readable) {
  bool unused = false;
  return WaitReadable(socket, kInvalidSocket, timeout_ms, readable, &unused);
}

}  // namespace qvplatform
