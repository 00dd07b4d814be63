// Winsock has no call for many datagrams at once on a plain UDP socket: a
// batch is a loop of single receives (while the socket stays readable) and
// single sends.
#include <cstring>

#include "tools/datagram_batch.h"

namespace qvtools {

struct ReceiveBatch::Storage {
  uint8_t slots[kBatchCapacity][kBatchSlotBytes];
  qvplatform::Ipv4Endpoint from[kBatchCapacity];
  uint32_t lengths[kBatchCapacity] = {};
  bool too_long[kBatchCapacity] = {};
};

ReceiveBatch::ReceiveBatch() : storage_(new Storage) {}
ReceiveBatch::~ReceiveBatch() = default;

int ReceiveBatch::Receive(qvplatform::SocketHandle socket) {
  int count = 0;
  // Reads one datagram per pass until the batch is full or the socket is no longer reported
  // readable.
  while (count < static_cast<int>(kBatchCapacity)) {
    bool readable = false;
    const int ready = qvplatform::WaitReadable(socket, 0, &readable);
    // An error after some datagrams keeps what was read; -1 only when nothing was.
    if (ready < 0) return count > 0 ? count : -1;
    if (ready == 0 || !readable) break;
    const qvplatform::ReceiveResult result =
        qvplatform::ReceiveFrom(socket, storage_->slots[count], kBatchSlotBytes);
    if (result.status == qvplatform::ReceiveStatus::kError) return count > 0 ? count : -1;
    // A datagram too long for its slot is kept with length 0 and marked, so its index still
    // matches its sender.
    const bool cut = result.status == qvplatform::ReceiveStatus::kTooLong;
    storage_->too_long[count] = cut;
    storage_->lengths[count] = cut ? 0 : static_cast<uint32_t>(result.length);
    storage_->from[count] = result.from;
    ++count;
  }
  return count;
}

const uint8_t* ReceiveBatch::data(size_t i) const { return storage_->slots[i]; }
uint32_t ReceiveBatch::length(size_t i) const { return storage_->lengths[i]; }
bool ReceiveBatch::too_long(size_t i) const { return storage_->too_long[i]; }
const qvplatform::Ipv4Endpoint& ReceiveBatch::from(size_t i) const { return storage_->from[i]; }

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
  // A full batch is sent first, so there is always a free slot; that flush uses the socket given
  // here.
  if (storage_->size == kBatchCapacity) Flush(socket);
  const size_t i = storage_->size++;
  if (length > kBatchSlotBytes) length = kBatchSlotBytes;
  std::memcpy(storage_->slots[i], data, length);
  storage_->lengths[i] = length;
  storage_->to[i] = to;
}

size_t SendBatch::Flush(qvplatform::SocketHandle socket) {
  size_t sent = 0;
  // Sends one at a time; a failed send is dropped and not counted, and the batch is emptied either
  // way.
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
