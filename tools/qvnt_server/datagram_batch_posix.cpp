// sendmmsg: one system call for a whole batch, each datagram to its own
// address.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tools/qvnt_server/datagram_batch.h"

namespace qvtools {
namespace {

int Fd(qvplatform::SocketHandle socket) { return static_cast<int>(socket); }

// The message headers point into the slots and addresses beside them; set
// up once.
struct Messages {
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
  uint8_t slots[kBatchCapacity][kBatchSlotBytes];
};

}  // namespace

struct SendBatch::Storage {
  Messages messages;
  size_t size = 0;
};

SendBatch::SendBatch() : storage_(new Storage) {}
SendBatch::~SendBatch() = default;

size_t SendBatch::size() const { return storage_->size; }

void SendBatch::Add(qvplatform::SocketHandle socket, const qvplatform::Ipv4Endpoint& to,
                    const uint8_t* data, uint32_t length) {
  if (storage_->size == kBatchCapacity) Flush(socket);
  Messages& m = storage_->messages;
  const size_t i = storage_->size++;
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
  return total - refused;
}

}  // namespace qvtools
