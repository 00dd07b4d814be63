#include "platform/fault_points.h"
#include "platform/sync.h"
#include "platform/udp_socket.h"
#include "platform/udp_socket_shared.h"
#include "platform/win32/socket_system.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace {

// WSAIoctl code that turns the reporting of ICMP port-unreachable replies as
// WSAECONNRESET on later receives on or off (mswsock.h).
constexpr DWORD kSioUdpConnReset = 0x9800000Cu;

using internal::FromSockaddr;
using internal::Native;
using internal::ToSockaddr;

}  // namespace

bool InitSocketLibrary() {
  WSADATA data{};
  const int error = WSAStartup(MAKEWORD(2, 2), &data);
  if (error != 0) {
    WSASetLastError(error);
    return false;
  }
  return true;
}

void ShutdownSocketLibrary() { WSACleanup(); }

int LastSocketError() { return WSAGetLastError(); }

SocketHandle OpenUdpSocket() {
  // Not inheritable from the start, so that a process the host starts on
  // another thread meanwhile cannot take it along. Systems before Windows 7
  // SP1 refuse the flag; there the handle is made non-inheritable after.
  SOCKET socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket != INVALID_SOCKET) {
      SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) closesocket(Native(socket));
}

bool DisableConnectionResetReports(SocketHandle socket) {
  BOOL report = FALSE;  // a 4-byte input, as the control code wants
  DWORD returned = 0;
  return WSAIoctl(Native(socket), kSioUdpConnReset, &report, sizeof(report), nullptr, 0,
                  &returned, nullptr, nullptr) == 0;
}

int WaitReadable(SocketHandle first, SocketHandle second, uint32_t timeout_ms, bool* first_readable,
                 bool* second_readable) {
  *first_readable = false;
  *second_readable = false;
  if (first == kInvalidSocket && second == kInvalidSocket) {
    // select with nothing to watch fails (WSAEINVAL) instead of sleeping;
    // sleep here so that an empty wait behaves as it does elsewhere.
    ::Sleep(timeout_ms);
    return 0;
  }
  fd_set read_set;
  FD_ZERO(&read_set);
  if (first != kInvalidSocket) FD_SET(Native(first), &read_set);
  if (second != kInvalidSocket) FD_SET(Native(second), &read_set);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(timeout_ms / 1000);
  timeout.tv_usec = static_cast<long>(timeout_ms % 1000) * 1000;
  const int result =
      select(0, &read_set, nullptr, nullptr, timeout_ms == kInfinite ? nullptr : &timeout);
  if (result == SOCKET_ERROR) return -1;
  if (result == 0) return 0;
  *first_readable = first != kInvalidSocket && FD_ISSET(Native(first), &read_set) != 0;
  *second_readable = second != kInvalidSocket && FD_ISSET(Native(second), &read_set) != 0;
  return 1;
}

bool ConnectTo(SocketHandle socket, const Ipv4Endpoint& peer) {
  const sockaddr_in address = ToSockaddr(peer);
  return connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
         0;
}

std::wstring SocketErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result;
  if (length != 0 && text != nullptr) result.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' ||
                             result.back() == L' ' || result.back() == L'.')) {
    result.pop_back();
  }
  if (result.empty()) result = L"error " + std::to_wstring(error);
  return result;
}

bool IsPortUnreachableError(int error) {
  // Windows says WSAECONNRESET; Wine passes on the host system's refusal.
  return error == WSAECONNRESET || error == WSAECONNREFUSED;
}

bool IsTransientSocketError(int error) {
  switch (error) {
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
    case WSAECONNRESET:
    case WSAECONNREFUSED:
    case WSAENETRESET:
    case WSAEMSGSIZE:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEINPROGRESS:
      return true;
    default:
      return false;
  }
}

ReceiveResult ReceiveFrom(SocketHandle socket, uint8_t* buffer, uint32_t capacity) {
  ReceiveResult result;
  if constexpr (internal::kFaultPoints) {
    bool transient = false;
    if (internal::ConsumeInjectedReceiveFailure(socket, &transient)) {
      WSASetLastError(transient ? WSAENOBUFS : WSAENOTSOCK);
      return result;
    }
  }
  sockaddr_in from{};
  int from_length = sizeof(from);
  const int received =
      recvfrom(Native(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
               reinterpret_cast<sockaddr*>(&from), &from_length);
  if (received == SOCKET_ERROR) {
    // The datagram that did not fit is gone; WSAEMSGSIZE stays the last error.
    if (WSAGetLastError() == WSAEMSGSIZE) {
      result.status = ReceiveStatus::kTooLong;
      result.from = FromSockaddr(from);
    }
    return result;
  }
  result.status = ReceiveStatus::kOk;
  result.length = received;
  result.from = FromSockaddr(from);
  return result;
}

int SendTo(SocketHandle socket, const Ipv4Endpoint& to, const uint8_t* data, uint32_t length) {
  const sockaddr_in address = ToSockaddr(to);
  const int sent =
      sendto(Native(socket), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
             reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  return sent == SOCKET_ERROR ? -1 : sent;
}

int ReceiveQueued(SocketHandle socket, uint8_t* const* buffers, uint32_t capacity,
                  ReceiveResult* results, int count) {
  if (count > kReceiveBatchLimit) count = kReceiveBatchLimit;
  int received = 0;
  while (received < count) {
    if (received > 0) {
      // Only this thread reads the socket, so a datagram reported queued is
      // there for the receive below, which then does not wait.
      u_long queued = 0;
      if (ioctlsocket(Native(socket), FIONREAD, &queued) != 0 || queued == 0) break;
    }
    results[received] = ReceiveFrom(socket, buffers[received], capacity);
    if (results[received].status == ReceiveStatus::kError) {
      return received > 0 ? received : -1;
    }
    ++received;
  }
  return received;
}

int SendBatch(SocketHandle socket, const Ipv4Endpoint& to, const OutgoingDatagram* datagrams,
              int count) {
  for (int i = 0; i < count; ++i) {
    if (SendTo(socket, to, datagrams[i].data, datagrams[i].length) < 0) return i;
  }
  return count;
}

int SendConnected(SocketHandle socket, const uint8_t* data, uint32_t length) {
  const int sent =
      send(Native(socket), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

bool SegmentationOffered(SocketHandle socket) {
  (void)socket;  // Winsock has no segmentation offload for UDP sends
  return false;
}

int SendConnectedBatch(SocketHandle socket, const OutgoingDatagram* datagrams, int count,
                       bool* segment) {
  *segment = false;  // no offload here (see SegmentationOffered)
  return internal::SendEachConnected(socket, datagrams, count);
}

std::string DottedAddress(uint32_t address_be) {
  in_addr address{};
  address.s_addr = address_be;
  // inet_ntoa writes into a buffer of the calling thread's own.
  const char* text = inet_ntoa(address);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace qvplatform
