#ifndef QVNT_TESTS_SUPPORT_SOCKET_LIBRARY_SCOPE_H_
#define QVNT_TESTS_SUPPORT_SOCKET_LIBRARY_SCOPE_H_

#include "platform/udp_socket.h"

namespace qvtest {

// Holds the socket library for the owner's whole life. Made the first member
// (or base) of a fixture, it is there before any socket the fixture's members
// open: on Windows a socket opened before the library is started is invalid.
struct SocketLibraryScope {
  SocketLibraryScope() { qvplatform::InitSocketLibrary(); }
  ~SocketLibraryScope() { qvplatform::ShutdownSocketLibrary(); }
  SocketLibraryScope(const SocketLibraryScope&) = delete;
  SocketLibraryScope& operator=(const SocketLibraryScope&) = delete;
};

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_SOCKET_LIBRARY_SCOPE_H_
