// Winsock has no call that sends many datagrams to many addresses at once:
// a batch is a loop of single sends.
#include <cstring>

#include "tools/qvnt_server/datagram_batch.h"

namespace qvtools {

struct SendBatch::Storage {
  uint8_t slots[kBatchCapacity][kBatchSlotBytes];
  qvplatform::Ipv4Endpoint to[kBatchCapacity];
  uint32_t lengths[kBatchCapacity] = {};
  size_t size = 0;
};

SendBatch::SendBatch() : storage_(new Storage) {}
SendBatch::~SendBatch() = default;

size_t SendBatch::size() const { return storage_->size; }

void SendBatch::Add(qvplatform::SocketHandle socket, const qvplatform::Ipv4Endpoint& to,
                    const uint8_t* data, uint32_t length) {
  if (storage_->size == kBatchCapacity) Flush(socket);
  const size_t i = storage_->size++;
  if (length > kBatchSlotBytes) length = kBatchSlotBytes;
  std::memcpy(storage_->slots[i], data, length);
  storage_->lengths[i] = length;
  storage_->to[i] = to;
}

size_t SendBatch::Flush(qvplatform::SocketHandle socket) {
  size_t sent = 0;
  for (size_t i = 0; i < storage_->size; ++i) {
    if (qvplatform::SendTo(socket, storage_->to[i], storage_->slots[i], storage_->lengths[i]) >=
        0) {
      ++sent;
    }
  }
  storage_->size = 0;
  return sent;
}

}  // namespace qvtools
