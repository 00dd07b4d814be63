// INetTransStats: the counters, as a second interface of the client object.
#include <cstddef>
#include <cstring>

#include "client/connection.h"
#include "client/transport_counters.h"
#include "platform/clock.h"
#include "util/logging/dropped_records.h"

// Hosts on every target share one layout of the record.
static_assert(offsetof(NetTransStats, size) == 0, "layout");
// The counters start at byte 16 and take 8 bytes each, so a slot's offset is 16 + 8 × its index.
static_assert(offsetof(NetTransStats, lastServerDatagramTick) == 12, "layout");
static_assert(offsetof(NetTransStats, dataSent) == 16, "layout");
// receiveErrors is slot 18 counting from dataSent at 0, which gives offset 16 + 144 = 160.
static_assert(offsetof(NetTransStats, receiveErrors) == 16 + 18 * 8, "layout");
static_assert(offsetof(NetTransStats, smoothedRoundTripMs) == 16 + 23 * 8, "layout");
static_assert(offsetof(NetTransStats, portUnreachableReports) == 16 + 26 * 8, "layout");
static_assert(offsetof(NetTransStats, droppedBadSignature) == 16 + 27 * 8, "layout");
static_assert(offsetof(NetTransStats, extraCopiesSent) == 16 + 29 * 8, "layout");
static_assert(offsetof(NetTransStats, numbersPastDeadline) == 16 + 31 * 8, "layout");
// 33 eight-byte slots after the 16-byte head make 280 bytes in all; GetStats trims a caller's size
// on this 8-byte stride.
static_assert(sizeof(NetTransStats) == 16 + 33 * 8, "layout");

namespace qvnet {

// Copies each counter into its field. The connection flags, tick, round trip and dropped-log count
// are filled by FillStats.
void TransportCounters::CopyTo(NetTransStats* out) const {
  out->dataSent = dataSent.Read();
  out->secondCopiesSent = secondCopiesSent.Read();
  out->sendErrors = sendErrors.Read();
  out->resendRequestsReceived = resendRequestsReceived.Read();
  out->resendRequestsServed = resendRequestsServed.Read();
  out->resendRequestsNotServed = resendRequestsNotServed.Read();
  out->dataReceived = dataReceived.Read();
  out->dataHandedOver = dataHandedOver.Read();
  out->gaps = gaps.Read();
  out->resendRequestsSent = resendRequestsSent.Read();
  out->lateDrops = lateDrops.Read();
  out->droppedForeignSender = droppedForeignSender.Read();
  out->droppedBadLength = droppedBadLength.Read();
  out->droppedShortData = droppedShortData.Read();
  out->droppedUnknownKind = droppedUnknownKind.Read();
  out->droppedJump = droppedJump.Read();
  out->renumberings = renumberings.Read();
  out->keepAlivesSent = keepAlivesSent.Read();
  out->receiveErrors = receiveErrors.Read();
  out->reRequestsSent = reRequestsSent.Read();
  out->numbersRecovered = numbersRecovered.Read();
  out->numbersRecoveredLater = numbersRecoveredLater.Read();
  out->numbersGivenUp = numbersGivenUp.Read();
  out->wrongConnectResponses = wrongConnectResponses.Read();
  out->notifyExceptions = notifyExceptions.Read();
  out->portUnreachableReports = portUnreachableReports.Read();
  out->droppedBadSignature = droppedBadSignature.Read();
  out->extraCopiesSent = extraCopiesSent.Read();
  out->duplicatesDropped = duplicatesDropped.Read();
  out->numbersPastDeadline = numbersPastDeadline.Read();
  out->earlyRequestsSent = earlyRequestsSent.Read();
}

// All three methods delegate to the owning object, so this interface shares its identity and
// reference count.
int32_t CNetTransStats::QueryInterface(const QVNetTransIID* iid, void** object) {
  return m_pOwner->QueryInterface(iid, object);
}

uint32_t CNetTransStats::AddRef() { return m_pOwner->AddRef(); }

uint32_t CNetTransStats::Release() { return m_pOwner->Release(); }

int32_t CNetTransStats::GetStats(NetTransStats* stats) {
  // The 16-byte head before the first counter is the least a caller may pass; size says how much
  // of the record the caller has room for.
  constexpr uint32_t kSmallest = offsetof(NetTransStats, dataSent);
  if (stats == nullptr || stats->size < kSmallest) return -1;
  NetTransStats all;
  // Zeroing first gives a defined value to every byte that FillStats leaves unset, including size
  // and any padding.
  std::memset(&all, 0, sizeof(all));
  m_pOwner->FillStats(&all);
  // Whole fields only: a size that ends inside a counter leaves it alone.
  const uint32_t known = stats->size < sizeof(all) ? stats->size : sizeof(all);
  // For example, a size of 30 gives known 30 and all.size 16 + 14 / 8 × 8 = 24, so only dataSent
  // is written past the head. A size above 280 is cut to 280.
  all.size = kSmallest + (known - kSmallest) / 8 * 8;
  // all.size is copied along with the data, so the caller's size field reports how many bytes were
  // filled.
  std::memcpy(stats, &all, all.size);
  return 0;
}

void CConnection::FillStats(NetTransStats* out) const {
  // Relaxed loads: each field is read on its own, with no ordering between them.
  out->connected = m_bConnect.load(std::memory_order_relaxed) ? 1 : 0;
  out->receiveLoopRunning = m_bRecvRunning.load(std::memory_order_relaxed) ? 1 : 0;
  out->lastServerDatagramTick = m_dwLastServerTick.load(std::memory_order_relaxed);
  m_counters.CopyTo(out);
  out->smoothedRoundTripMs = m_rtt.smoothed_ms();
  out->logRecordsDropped = qvutil::logimpl::DroppedRecordCount();
}

}  // namespace qvnet
