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
// The socket is never inherited by programs the host starts (close-on-exec;
// not inheritable on Windows), and on POSIX it never takes the place of
// standard input, output or error (descriptors 0 to 2), even when the host
// has closed one of them.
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

// Connects a UDP socket to `peer` (binding it to a free local port first if
// it has none): SendConnected and SendConnectedBatch go there, and datagrams
// from any other address and port are no longer received (Linux and Windows
// drop them; a platform that does not is allowed, so receivers still check
// the sender). Once connected, an ICMP port-unreachable reply to one of its
// datagrams may make a later receive or send fail once (Linux and Windows;
// Wine reports none) with an error for which
// IsPortUnreachableError is true; the socket stays usable.
bool ConnectTo(SocketHandle socket, const Ipv4Endpoint& peer);

// Whether the error (LastSocketError()) is such a port-unreachable report
// (ECONNREFUSED; WSAECONNRESET on Windows). It is also transient.
bool IsPortUnreachableError(int error);

// Waits until `socket` is readable or the time-out has passed. A socket of
// kInvalidSocket waits on an empty set. Returns 1 when readable (then
// *readable is true), 0 on time-out, -1 when the wait failed.
int WaitReadable(SocketHandle socket, uint32_t timeout_ms, bool* readable);
// The same for two sockets at once (kInvalidSocket entries are not watched):
// 1 when at least one is readable (each flag says which), 0 on time-out, -1
// when the wait failed.
int WaitReadable(SocketHandle first, SocketHandle second, uint32_t timeout_ms, bool* first_readable,
                 bool* second_readable);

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

// The system's text for a socket error code (strerror on POSIX, FormatMessage
// on Windows), without a line end, and "error N" when the system has none.
// Allocates: for log records, made only when one will be written.
std::wstring SocketErrorText(int error);

// Sends one datagram; returns the bytes sent or -1.
int SendTo(SocketHandle socket, const Ipv4Endpoint& to, const uint8_t* data, uint32_t length);

// Receives the datagrams already queued on the socket, up to `count` (at most
// kReceiveBatchLimit), in the
// order they arrived: datagram i into buffers[i] (each `capacity` bytes), its
// result into results[i]. Call it after WaitReadable said the socket is
// readable. It does not wait for more datagrams than are queued: on Linux
// nothing waits at all (one recvmmsg call); on Windows the first datagram is
// read as ReceiveFrom reads it (the wait promised one) and each further one
// only while the socket reports another queued.
// Returns the number of results filled (kOk or kTooLong each, as ReceiveFrom
// gives them), 0 when nothing was queued after all, or -1 when the receive
// failed before the first datagram (LastSocketError() says why). A failure
// after some datagrams ends the batch there; the next call reports it.
// Bytes of a buffer beyond its datagram are left as they were.
constexpr int kReceiveBatchLimit = 64;
int ReceiveQueued(SocketHandle socket, uint8_t* const* buffers, uint32_t capacity,
                  ReceiveResult* results, int count);

// One datagram of a batch to send.
struct OutgoingDatagram {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// Sends `count` datagrams to `to`, in order, each its own datagram: on Linux
// in one sendmmsg call, elsewhere one sendto each. Returns how many were
// handed to the platform; a failure stops the batch there and the rest are
// not sent (LastSocketError() says why when the result is below count).
int SendBatch(SocketHandle socket, const Ipv4Endpoint& to, const OutgoingDatagram* datagrams,
              int count);

// Sends one datagram on a socket connected with ConnectTo; returns the bytes
// sent or -1.
int SendConnected(SocketHandle socket, const uint8_t* data, uint32_t length);

// Whether the platform can send several datagrams of a connected socket in
// one system call with UDP segmentation offload (Linux 4.18 and later:
// UDP_SEGMENT); the starting value of SendConnectedBatch's flag.
bool SegmentationOffered(SocketHandle socket);

// Sends `count` datagrams on a socket connected with ConnectTo, in order,
// each its own datagram. With *segment true and two or three datagrams, all
// but the last as long as the first and the last no longer, they go out in
// one system call with segmentation offload; when the kernel refuses that,
// *segment becomes false and they go out one send each (as they do whenever
// the flag is false, the lengths do not suit, or the platform has no
// offload). Returns
// how many were sent; a failure stops the batch there and the rest are not
// sent (LastSocketError() says why when the result is below count).
int SendConnectedBatch(SocketHandle socket, const OutgoingDatagram* datagrams, int count,
                       bool* segment);

// Dotted-decimal text of an address (inet_ntoa).
std::string DottedAddress(uint32_t address_be);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_UDP_SOCKET_H_
