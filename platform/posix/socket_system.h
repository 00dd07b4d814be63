// The POSIX side of the socket code both platforms share (udp_socket.cpp,
// which finds this file in the folder the build chose): the system's socket
// headers and the few names in which Winsock differs.
#ifndef QVNT_PLATFORM_POSIX_SOCKET_SYSTEM_H_
#define QVNT_PLATFORM_POSIX_SOCKET_SYSTEM_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/udp_socket.h"

namespace qvplatform {
namespace internal {

using NativeSocket = int;
using SocketAddressLength = socklen_t;
constexpr int kAddressFamilyNotSupported = EAFNOSUPPORT;

inline NativeSocket Native(SocketHandle socket) { return static_cast<int>(socket); }
inline void SetLastSocketError(int error) { errno = error; }

}  // namespace internal
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_POSIX_SOCKET_SYSTEM_H_
