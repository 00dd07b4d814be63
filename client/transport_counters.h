// The counters behind INetTransStats. Each is a relaxed atomic, bumped on
// the thread that does the counted thing and read on any thread, with no
// lock and no allocation on either side.
#ifndef QVNT_CLIENT_TRANSPORT_COUNTERS_H_
#define QVNT_CLIENT_TRANSPORT_COUNTERS_H_

#include <atomic>
#include <cstdint>

#include "client/QVNetTrans.h"

namespace qvnet {

class Counter {
 public:
  void Bump(uint64_t n = 1) { m_value.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Read() const { return m_value.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> m_value{0};
};

struct TransportCounters {
  Counter dataSent;
  Counter secondCopiesSent;
  Counter sendErrors;
  Counter resendRequestsReceived;
  Counter resendRequestsServed;
  Counter resendRequestsNotServed;
  Counter dataReceived;
  Counter dataHandedOver;
  Counter gaps;
  Counter resendRequestsSent;
  Counter lateDrops;
  Counter droppedForeignSender;
  Counter droppedBadLength;
  Counter droppedShortData;
  Counter droppedUnknownKind;
  Counter droppedJump;
  Counter renumberings;
  Counter keepAlivesSent;
  Counter receiveErrors;
  Counter reRequestsSent;
  Counter numbersRecovered;
  Counter numbersRecoveredLater;
  Counter numbersGivenUp;
  Counter wrongConnectResponses;
  Counter notifyExceptions;
  Counter portUnreachableReports;
  Counter droppedBadSignature;
  Counter extraCopiesSent;
  Counter duplicatesDropped;
  Counter numbersPastDeadline;
  Counter earlyRequestsSent;

  // Copies every counter into the matching field of `out`.
  void CopyTo(NetTransStats* out) const;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_TRANSPORT_COUNTERS_H_
