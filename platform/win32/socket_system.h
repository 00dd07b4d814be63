// The Winsock side of the socket code both platforms share (udp_socket.cpp,
// which finds this file in the folder the build chose): the system's socket
// headers and the few names in which POSIX differs.
#ifndef QVNT_PLATFORM_WIN32_SOCKET_SYSTEM_H_
#define QVNT_PLATFORM_WIN32_SOCKET_SYSTEM_H_

#include "platform/udp_socket.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace internal {

using NativeSocket = SOCKET;
using SocketAddressLength = int;
constexpr int kAddressFamilyNotSupported = WSAEAFNOSUPPORT;

// kInvalidSocket (-1) and INVALID_SOCKET (~0) are the same bits.
inline NativeSocket Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }
inline void SetLastSocketError(int error) { WSASetLastError(error); }

}  // namespace internal
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_WIN32_SOCKET_SYSTEM_H_
