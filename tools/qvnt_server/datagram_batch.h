// Receiving and sending many datagrams per call, for the reference server.
// Receiving goes through qvplatform::ReceiveQueued; sending, each datagram to
// an address of its own, through sendmmsg where the system has it and a loop
// of single sends elsewhere. Both batches own fixed storage, made once, so
// that moving datagrams never allocates.
//
// Not thread-safe: one thread uses a batch.
#ifndef QVNT_TOOLS_QVNT_SERVER_DATAGRAM_BATCH_H_
#define QVNT_TOOLS_QVNT_SERVER_DATAGRAM_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/udp_socket.h"

namespace qvtools {

// Room for one datagram of a batch. Longer ones are cut; a receive says so.
constexpr uint32_t kBatchSlotBytes = 2048;
constexpr size_t kBatchCapacity = qvplatform::kReceiveBatchLimit;

class ReceiveBatch {
 public:
  ReceiveBatch();
  ~ReceiveBatch();
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;

  // Takes the datagrams queued on `socket`, up to kBatchCapacity, as
  // qvplatform::ReceiveQueued does: call it once WaitReadable said the
  // socket is readable. Returns how many (0: none queued after all), or -1
  // when the receive failed (LastSocketError says why).
  int Receive(qvplatform::SocketHandle socket);

  // Datagram i of the last Receive. A datagram longer than kBatchSlotBytes
  // is too_long(i) and has length 0.
  const uint8_t* data(size_t i) const;
  uint32_t length(size_t i) const;
  bool too_long(size_t i) const;
  const qvplatform::Ipv4Endpoint& from(size_t i) const;

  struct Storage;

 private:
  std::unique_ptr<Storage> storage_;
};

class SendBatch {
 public:
  SendBatch();
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // Copies a datagram of at most kBatchSlotBytes into the batch; when the
  // batch is full, sends what it holds on `socket` first.
  void Add(qvplatform::SocketHandle socket, const qvplatform::Ipv4Endpoint& to, const uint8_t* data,
           uint32_t length);

  // Sends everything added, in order. Returns how many of them the socket
  // took; a datagram it refused is dropped, as on a network.
  size_t Flush(qvplatform::SocketHandle socket);

  size_t size() const;

  struct Storage;

 private:
  std::unique_ptr<Storage> storage_;
};

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_SERVER_DATAGRAM_BATCH_H_
