#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/fault_points.h"
#include "platform/posix/deadline.h"
#include "platform/posix/socket_system.h"
#include "platform/posix/standard_streams.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/udp_socket.h"
#include "platform/udp_socket_shared.h"

namespace qvplatform {
namespace {

// Datagrams per recvmmsg or sendmmsg call; the message headers live on the
// stack.
constexpr int kBatchLimit = kReceiveBatchLimit;

using internal::FromSockaddr;
using internal::Native;
using internal::ToSockaddr;

}  // namespace

bool InitSocketLibrary() { return true; }

void ShutdownSocketLibrary() {}

int LastSocketError() { return errno; }

SocketHandle OpenUdpSocket() {
  const int fd =
      posix::AboveStandardStreams(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) close(Native(socket));
}

bool DisableConnectionResetReports(SocketHandle socket) {
  // An unconnected UDP socket here never fails a receive because of an ICMP
  // reply (that takes IP_RECVERR), so there is nothing to switch off.
  (void)socket;
  return true;
}

int WaitReadable(SocketHandle first, SocketHandle second, uint32_t timeout_ms, bool* first_readable,
                 bool* second_readable) {
  *first_readable = false;
  *second_readable = false;
  // poll, not select: select cannot take descriptors of FD_SETSIZE and above.
  // A negative descriptor is not watched.
  pollfd entries[2] = {};
  entries[0].fd = first == kInvalidSocket ? -1 : Native(first);
  entries[1].fd = second == kInvalidSocket ? -1 : Native(second);
  entries[0].events = entries[1].events = POLLIN;
  const posix::Deadline deadline(timeout_ms);
  for (;;) {
    const int wait_ms =
        deadline.infinite()
            ? -1
            : static_cast<int>(std::min<uint64_t>(deadline.RemainingMilliseconds(), INT_MAX));
    const int result = poll(entries, 2, wait_ms);
    if (result < 0) {
      if (errno == EINTR) continue;  // the deadline keeps the total time
      return -1;
    }
    if (result == 0) {
      // poll may wake a little early; only the deadline ends the wait.
      if (!deadline.infinite() && deadline.RemainingMilliseconds() > 0) continue;
      return 0;
    }
    if (((entries[0].revents | entries[1].revents) & POLLNVAL) != 0) {
      errno = EBADF;
      return -1;
    }
    // A pending error also makes a socket readable: the receive reports it.
    *first_readable = entries[0].revents != 0;
    *second_readable = entries[1].revents != 0;
    return 1;
  }
}

bool ConnectTo(SocketHandle socket, const Ipv4Endpoint& peer) {
  const sockaddr_in address = ToSockaddr(peer);
  int result;
  do {
    result = connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool IsPortUnreachableError(int error) { return error == ECONNREFUSED; }

namespace {
// strerror_r comes in two kinds: GNU's returns the text, POSIX's fills the
// buffer and returns 0.
[[maybe_unused]] const char* ErrorTextOf(const char* gnu, const char* /*buffer*/) { return gnu; }
[[maybe_unused]] const char* ErrorTextOf(int posix, const char* buffer) {
  return posix == 0 ? buffer : nullptr;
}
}  // namespace

std::wstring SocketErrorText(int error) {
  char buffer[256] = {};
  const char* text = ErrorTextOf(strerror_r(error, buffer, sizeof(buffer)), buffer);
  if (text == nullptr || *text == '\0') return L"error " + std::to_wstring(error);
  return AnsiToWide(text);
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
  if constexpr (internal::kFaultPoints) {
    bool transient = false;
    if (internal::ConsumeInjectedReceiveFailure(socket, &transient)) {
      errno = transient ? ENOBUFS : ENOTSOCK;
      return result;
    }
  }
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  ssize_t received;
  do {
    from_length = sizeof(from);
    // MSG_TRUNC makes recvfrom return the datagram's real length, so that a
    // datagram too long for the buffer can be told apart; it is consumed
    // either way, as on Windows.
    received = recvfrom(Native(socket), buffer, capacity, MSG_TRUNC,
                        reinterpret_cast<sockaddr*>(&from), &from_length);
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
    sent = sendto(Native(socket), data, length, 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address));
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int ReceiveQueued(SocketHandle socket, uint8_t* const* buffers, uint32_t capacity,
                  ReceiveResult* results, int count) {
  count = std::min(count, kBatchLimit);
  if (count <= 0) return 0;
  if constexpr (internal::kFaultPoints) {
    bool transient = false;
    if (internal::ConsumeInjectedReceiveFailure(socket, &transient)) {
      errno = transient ? ENOBUFS : ENOTSOCK;
      return -1;
    }
  }
  mmsghdr messages[kBatchLimit];
  iovec vectors[kBatchLimit];
  sockaddr_in senders[kBatchLimit];
  for (int i = 0; i < count; ++i) {
    vectors[i].iov_base = buffers[i];
    vectors[i].iov_len = capacity;
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_name = &senders[i];
    messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int received;
  do {
    // MSG_TRUNC: a datagram too long for its buffer reports its real length
    // (and is consumed, as on Windows).
    received = recvmmsg(Native(socket), messages, static_cast<unsigned>(count),
                        MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  for (int i = 0; i < received; ++i) {
    ReceiveResult& result = results[i];
    result.from = FromSockaddr(senders[i]);
    const unsigned length = messages[i].msg_len;
    if (length > capacity || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
      result.status = ReceiveStatus::kTooLong;
      result.length = -1;
    } else {
      result.status = ReceiveStatus::kOk;
      result.length = static_cast<int32_t>(length);
    }
  }
  return received;
}

int SendBatch(SocketHandle socket, const Ipv4Endpoint& to, const OutgoingDatagram* datagrams,
              int count) {
  sockaddr_in address = ToSockaddr(to);
  int sent_total = 0;
  while (sent_total < count) {
    const int chunk = std::min(count - sent_total, kBatchLimit);
    mmsghdr messages[kBatchLimit];
    iovec vectors[kBatchLimit];
    for (int i = 0; i < chunk; ++i) {
      const OutgoingDatagram& datagram = datagrams[sent_total + i];
      vectors[i].iov_base = const_cast<uint8_t*>(datagram.data);
      vectors[i].iov_len = datagram.length;
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &address;
      messages[i].msg_hdr.msg_namelen = sizeof(address);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent;
    do {
      sent = sendmmsg(Native(socket), messages, static_cast<unsigned>(chunk), 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return sent_total;
    sent_total += sent;
    if (sent < chunk) return sent_total;  // the next one failed; errno says why
  }
  return sent_total;
}

int SendConnected(SocketHandle socket, const uint8_t* data, uint32_t length) {
  ssize_t sent;
  do {
    sent = send(Native(socket), data, length, 0);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

bool SegmentationOffered(SocketHandle socket) {
  // Kernels that take the control message also know the socket option of
  // the same name; older ones would ignore the message and send one long
  // datagram, so the option is asked for first.
  int size = 0;
  socklen_t length = sizeof(size);
  return getsockopt(Native(socket), SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
}

namespace {

// Datagrams that one segmented send may carry (the client sends at most a
// copy, the new datagram and an extra copy).
constexpr int kMaxSegmentedBatch = 3;

// The datagrams in one sendmsg: the kernel cuts the joined payload into
// pieces of the first one's length, so every datagram but the last must be
// that long and the last no longer. Returns count, 0 when the send failed
// for a reason that would have stopped single sends as well, or -1 when the
// kernel refused the offload itself.
int SendSegmented(int fd, const OutgoingDatagram* datagrams, int count) {
  iovec vectors[kMaxSegmentedBatch];
  for (int i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<uint8_t*>(datagrams[i].data);
    vectors[i].iov_len = datagrams[i].length;
  }
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(count);
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t segment = static_cast<uint16_t>(datagrams[0].length);
  std::memcpy(CMSG_DATA(header), &segment, sizeof(segment));
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return count;
  return IsTransientSocketError(errno) ? 0 : -1;
}

// Whether the lengths let the kernel cut the batch where it should.
bool SegmentsFit(const OutgoingDatagram* datagrams, int count) {
  if (count < 2 || count > kMaxSegmentedBatch) return false;
  const uint32_t size = datagrams[0].length;
  for (int i = 1; i + 1 < count; ++i) {
    if (datagrams[i].length != size) return false;
  }
  return datagrams[count - 1].length > 0 && datagrams[count - 1].length <= size;
}

}  // namespace

int SendConnectedBatch(SocketHandle socket, const OutgoingDatagram* datagrams, int count,
                       bool* segment) {
  if (*segment && SegmentsFit(datagrams, count)) {
    const int result = SendSegmented(Native(socket), datagrams, count);
    if (result >= 0) return result;
    *segment = false;  // refused (no offload on this route, or switched off): never again
  }
  return internal::SendEachConnected(socket, datagrams, count);
}

std::string DottedAddress(uint32_t address_be) {
  in_addr address{};
  address.s_addr = address_be;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) return std::string();
  return std::string(text);
}

}  // namespace qvplatform
