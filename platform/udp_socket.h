// UDP over IPv4.
//
// Addresses and ports are kept in network byte order, exactly as a host hands
// them over and as the socket address structure holds them. Every function
// that fails leaves the reason in LastSocketError().
#ifndef QVNT_PLATFORM_UDP_SOCKET_H_
#define QVNT_PLATFORM_UDP_SOCKET_H_

#include <cstdint>
#include <string>

namespace qvplatform {

// A socket; kInvalidSocket when there is none. Wide enough for a Windows
// SOCKET on either word size.
using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// An IPv4 socket address, both fields in network byte order.
struct Ipv4Endpoint {
  uint32_t address_be = 0;
  uint16_t port_be = 0;
};

// 127.0.0.1 in network byte order.
uint32_t LoopbackAddress();

// Starts and ends the platform's socket library for the process (WSAStartup
// and WSACleanup; nothing elsewhere). The library itself never calls these:
// its hosts, tools and tests do, before the first socket is made.
bool InitSocketLibrary();
void ShutdownSocketLibrary();

// The calling thread's last socket error (WSAGetLastError, errno).
int LastSocketError();

// Creates an unbound UDP socket in blocking mode, or returns kInvalidSocket.
SocketHandle OpenUdpSocket();
void CloseSocket(SocketHandle socket);

// Makes sure that an ICMP port-unreachable reply to an earlier datagram never
// makes a later receive on the socket fail (SIO_UDP_CONNRESET switched off on
// Windows; unconnected UDP sockets elsewhere already behave so).
bool DisableConnectionResetReports(SocketHandle socket);

// Socket options; each returns whether the platform took it.
bool SetReceiveBufferSize(SocketHandle socket, int bytes);
bool SetSendBufferSize(SocketHandle socket, int bytes);
// Linger on with a time of 0: closing discards whatever is still unsent.
bool SetAbortiveClose(SocketHandle socket);
bool SetReuseAddress(SocketHandle socket, bool on);

// Binds to a local address and port (port 0: any free port). Servers only.
bool Bind(SocketHandle socket, const Ipv4Endpoint& local);
bool GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint* local);

// Waits until `socket` is readable or the time-out has passed. A socket of
// kInvalidSocket waits on an empty set. Returns 1 when readable (then
// *readable is true), 0 on time-out, -1 when the wait failed.
int WaitReadable(SocketHandle socket, uint32_t timeout_ms, bool* readable);

enum class ReceiveStatus {
  kOk,       // `length` bytes were received
  kTooLong,  // the datagram was longer than the buffer; it is gone
  kError,    // the receive failed; LastSocketError() says why
};
struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::kError;
  int32_t length = -1;  // bytes received; -1 unless status is kOk
  Ipv4Endpoint from;
};
// Receives one datagram of at most `capacity` bytes. A longer datagram makes
// the receive fail with kTooLong, as it does on Windows.
ReceiveResult ReceiveFrom(SocketHandle socket, uint8_t* buffer, uint32_t capacity);

// Whether a failed receive or wait with this error code (LastSocketError())
// leaves the socket usable, so that receiving may go on after a pause: an
// interrupted call, no buffer space, a reset or size report about an
// earlier datagram. False for errors that mean the socket itself is gone or
// unusable.
bool IsTransientSocketError(int error);

// Sends one datagram; returns the bytes sent or -1.
int SendTo(SocketHandle socket, const Ipv4Endpoint& to, const uint8_t* data, uint32_t length);

// Dotted-decimal text of an address (inet_ntoa).
std::string DottedAddress(uint32_t address_be);

namespace testing {
// Makes the next `count` calls of ReceiveFrom on `socket` fail with kError
// without receiving anything, with a transient error (see
// IsTransientSocketError) or with one that means an unusable socket. For
// fault-injection tests only.
void FailNextReceives(SocketHandle socket, int count, bool transient);
}  // namespace testing

namespace internal {
// Takes one failure armed by testing::FailNextReceives: true when the
// calling ReceiveFrom on `socket` must fail, then *transient says how.
bool ConsumeInjectedReceiveFailure(SocketHandle socket, bool* transient);
}  // namespace internal

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_UDP_SOCKET_H_
