#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/posix/deadline.h"
#include "platform/sync.h"
#include "platform/udp_socket.h"

namespace qvplatform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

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

bool SetIntOption(SocketHandle socket, int option, int value) {
  return setsockopt(Fd(socket), SOL_SOCKET, option, &value, sizeof(value)) == 0;
}

}  // namespace

uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

bool InitSocketLibrary() { return true; }

void ShutdownSocketLibrary() {}

int LastSocketError() { return errno; }

SocketHandle OpenUdpSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) close(Fd(socket));
}

bool DisableConnectionResetReports(SocketHandle socket) {
  // An unconnected UDP socket here never fails a receive because of an ICMP
  // reply (that takes IP_RECVERR), so there is nothing to switch off.
  (void)socket;
  return true;
}

bool SetReceiveBufferSize(SocketHandle socket, int bytes) {
  return SetIntOption(socket, SO_RCVBUF, bytes);
}

bool SetSendBufferSize(SocketHandle socket, int bytes) {
  return SetIntOption(socket, SO_SNDBUF, bytes);
}

bool SetAbortiveClose(SocketHandle socket) {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  return setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &option, sizeof(option)) == 0;
}

bool SetReuseAddress(SocketHandle socket, bool on) {
  return SetIntOption(socket, SO_REUSEADDR, on ? 1 : 0);
}

bool Bind(SocketHandle socket, const Ipv4Endpoint& local) {
  const sockaddr_in address = ToSockaddr(local);
  return bind(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint* local) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  *local = FromSockaddr(address);
  return true;
}

int WaitReadable(SocketHandle socket, uint32_t timeout_ms, bool* readable) {
  *readable = false;
  // poll, not select: select cannot take descriptors of FD_SETSIZE and above.
  pollfd entry{};
  entry.fd = Fd(socket);
  entry.events = POLLIN;
  const nfds_t count = socket == kInvalidSocket ? 0 : 1;
  const posix::Deadline deadline(timeout_ms);
  for (;;) {
    const int wait_ms =
        deadline.infinite()
            ? -1
            : static_cast<int>(std::min<uint64_t>(deadline.RemainingMilliseconds(), INT_MAX));
    const int result = poll(&entry, count, wait_ms);
    if (result < 0) {
      if (errno == EINTR) continue;  // the deadline keeps the total time
      return -1;
    }
    if (result == 0) {
      // poll may wake a little early; only the deadline ends the wait.
      if (!deadline.infinite() && deadline.RemainingMilliseconds() > 0) continue;
      return 0;
    }
    if ((entry.revents & POLLNVAL) != 0) {
      errno = EBADF;
      return -1;
    }
    // A pending error also makes a socket readable: the receive reports it.
    *readable = true;
    return 1;
  }
}

bool IsTransientSocketError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENOMEM:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EMSGSIZE:
      return true;
    default:
      return false;
  }
}

ReceiveResult ReceiveFrom(SocketHandle socket, uint8_t* buffer, uint32_t capacity) {
  ReceiveResult result;
  bool transient = false;
  if (internal::ConsumeInjectedReceiveFailure(socket, &transient)) {
    errno = transient ? ENOBUFS : ENOTSOCK;
    return result;
  }
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  ssize_t received;
  do {
    from_length = sizeof(from);
    // MSG_TRUNC makes recvfrom return the datagram's real length, so that a
    // datagram too long for the buffer can be told apart; it is consumed
    // either way, as on Windows.
    received = recvfrom(Fd(socket), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                        &from_length);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return result;
  result.from = FromSockaddr(from);
  if (static_cast<size_t>(received) > capacity) {
    errno = EMSGSIZE;
    result.status = ReceiveStatus::kTooLong;
    return result;
  }
  result.status = ReceiveStatus::kOk;
  result.length = static_cast<int32_t>(received);
  return result;
}

int SendTo(SocketHandle socket, const Ipv4Endpoint& to, const uint8_t* data, uint32_t length) {
  const sockaddr_in address = ToSockaddr(to);
  ssize_t sent;
  do {
    sent = sendto(Fd(socket), data, length, 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address));
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

std::string DottedAddress(uint32_t address_be) {
  in_addr address{};
  address.s_addr = address_be;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) return std::string();
  return std::string(text);
}

}  // namespace qvplatform
