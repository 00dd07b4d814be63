// recvmmsg and sendmmsg: one system call for a whole batch.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tools/datagram_batch.h"

namespace qvtools {
namespace {

int Fd(qvplatform::SocketHandle socket) { return static_cast<int>(socket); }

// The message headers point into the slots and addresses beside them; set
// up once, reset before each call only where the kernel writes.
struct Messages {
  // Each header gets one iovec over its own slot and its own address; msg_namelen tells the kernel
  // how much room the address has.
  Messages() {
    std::memset(headers, 0, sizeof(headers));
    for (size_t i = 0; i < kBatchCapacity; ++i) {
      vectors[i].iov_base = slots[i];
      vectors[i].iov_len = kBatchSlotBytes;
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &addresses[i];
      headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
  }
  mmsghdr headers[kBatchCapacity];
  iovec vectors[kBatchCapacity];
  sockaddr_in addresses[kBatchCapacity];
  // Receive and send both use these slots; a receive leaves iov_len at the full slot size, while
  // Add sets it to the message length.
  uint8_t slots[kBatchCapacity][kBatchSlotBytes];
};

}  // namespace

struct ReceiveBatch::Storage {
  Messages messages;
  qvplatform::Ipv4Endpoint from[kBatchCapacity];
  uint32_t lengths[kBatchCapacity] = {};
  bool too_long[kBatchCapacity] = {};
};

ReceiveBatch::ReceiveBatch() : storage_(new Storage) {}
ReceiveBatch::~ReceiveBatch() = default;

int ReceiveBatch::Receive(qvplatform::SocketHandle socket) {
  Messages& m = storage_->messages;
  for (size_t i = 0; i < kBatchCapacity; ++i) {
    // The kernel overwrites the name length and sets msg_flags on each call, so both are reset
    // before every receive.
    m.headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    m.headers[i].msg_hdr.msg_flags = 0;
  }
  int count;
  do {
    // MSG_DONTWAIT makes an empty socket return at once; a signal interrupt retries the call.
    count = recvmmsg(Fd(socket), m.headers, kBatchCapacity, MSG_DONTWAIT, nullptr);
  } while (count < 0 && errno == EINTR);
  // Nothing waiting counts as an empty batch, 0; any other error gives -1.
  if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    const bool cut = (m.headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    storage_->too_long[i] = cut;
    // A datagram cut to fit its slot is marked and given length 0, so its partial bytes are not
    // taken as a whole message.
    storage_->lengths[i] = cut ? 0 : m.headers[i].msg_len;
    storage_->from[i].address_be = m.addresses[i].sin_addr.s_addr;
    storage_->from[i].port_be = m.addresses[i].sin_port;
  }
  return count;
}

const uint8_t* ReceiveBatch::data(size_t i) const { return storage_->messages.slots[i]; }
uint32_t ReceiveBatch::length(size_t i) const { return storage_->lengths[i]; }
bool ReceiveBatch::too_long(size_t i) const { return storage_->too_long[i]; }
const qvplatform::Ipv4Endpoint& ReceiveBatch::from(size_t i) const { return storage_->from[i]; }

struct SendBatch::Storage {
  Messages messages;
  size_t size = 0;
};

SendBatch::SendBatch() : storage_(new Storage) {}
SendBatch::~SendBatch() = default;

size_t SendBatch::size() const { return storage_->size; }

void SendBatch::Add(qvplatform::SocketHandle socket, const qvplatform::Ipv4Endpoint& to,
                    const uint8_t* data, uint32_t length) {
  // A full batch is sent first, so there is always a free slot; that flush uses the socket given
  // here.
  if (storage_->size == kBatchCapacity) Flush(socket);
  Messages& m = storage_->messages;
  const size_t i = storage_->size++;
  // Longer data is cut to one slot.
  if (length > kBatchSlotBytes) length = kBatchSlotBytes;
  std::memcpy(m.slots[i], data, length);
  m.vectors[i].iov_len = length;
  m.addresses[i].sin_family = AF_INET;
  m.addresses[i].sin_addr.s_addr = to.address_be;
  m.addresses[i].sin_port = to.port_be;
}

size_t SendBatch::Flush(qvplatform::SocketHandle socket) {
  Messages& m = storage_->messages;
  const size_t total = storage_->size;
  size_t done = 0;
  size_t refused = 0;
  while (done < total) {
    // sendmmsg may take only part of what is left; the next pass starts after the last message it
    // took.
    const int sent = sendmmsg(Fd(socket), m.headers + done, static_cast<unsigned>(total - done), 0);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      ++done;  // the first one was refused: drop it and go on with the rest
      ++refused;
    }
  }
  storage_->size = 0;
  // Counts the messages the kernel accepted; every pass of the loop advances done by at least one,
  // so it ends.
  return total - refused;
}

}  // namespace qvtools
