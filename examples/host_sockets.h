// Starting the platform's socket library, which a host does itself: the
// QVNetTrans library never does. Shared by the example hosts.
#ifndef QVNT_EXAMPLES_HOST_SOCKETS_H_
#define QVNT_EXAMPLES_HOST_SOCKETS_H_

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <stdint.h>

namespace examples {

inline bool StartSockets() {
#ifdef _WIN32
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
  return true;
#endif
}

inline void StopSockets() {
#ifdef _WIN32
  WSACleanup();
#endif
}

// A dotted IPv4 address in network byte order; false for anything else.
inline bool ParseAddress(const char* text, uint32_t* address) {
  const uint32_t value = inet_addr(text);
  if (value == INADDR_NONE) return false;
  *address = value;
  return true;
}

inline uint16_t NetworkPort(uint16_t port) { return htons(port); }

}  // namespace examples

#endif  // QVNT_EXAMPLES_HOST_SOCKETS_H_
