/*
 * Keeps one fixed set of kBatchCapacity receive slots, filled by a single
 * qvplatform::ReceiveQueued call, whose per-datagram results the accessors then read by index. The
 * storage is allocated once in the constructor and reused by every Receive.
 */
#include "tools/qvnt_server/datagram_batch.h"

namespace qvtools {

struct ReceiveBatch::Storage {
  uint8_t slots[kBatchCapacity][kBatchSlotBytes];
  uint8_t* buffers[kBatchCapacity];
  qvplatform::ReceiveResult results[kBatchCapacity];
};

ReceiveBatch::ReceiveBatch() : storage_(new Storage) {
  // ReceiveQueued takes an array of buffer pointers, so each entry is aimed at its own slot here,
  // once.
  for (size_t i = 0; i < kBatchCapacity; ++i) storage_->buffers[i] = storage_->slots[i];
}
ReceiveBatch::~ReceiveBatch() = default;

int ReceiveBatch::Receive(qvplatform::SocketHandle socket) {
  return qvplatform::ReceiveQueued(socket, storage_->buffers, kBatchSlotBytes, storage_->results,
                                   static_cast<int>(kBatchCapacity));
}

// There is no bounds check: i must be below the count that the last Receive returned.
const uint8_t* ReceiveBatch::data(size_t i) const { return storage_->slots[i]; }

uint32_t ReceiveBatch::length(size_t i) const {
  const qvplatform::ReceiveResult& result = storage_->results[i];
  // Any status but kOk, kTooLong included, reads as 0.
  return result.status == qvplatform::ReceiveStatus::kOk ? static_cast<uint32_t>(result.length) : 0;
}

bool ReceiveBatch::too_long(size_t i) const {
  return storage_->results[i].status == qvplatform::ReceiveStatus::kTooLong;
}

const qvplatform::Ipv4Endpoint& ReceiveBatch::from(size_t i) const {
  return storage_->results[i].from;
}

}  // namespace qvtools
