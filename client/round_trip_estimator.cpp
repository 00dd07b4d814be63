/*
 * Keeps the round-trip estimates in eighths of a millisecond. Sample updates them and republishes
 * the rounded smoothed value atomically, IntervalMs derives the re-request wait, and Reset returns
 * to the unsampled state.
 */
#include "client/round_trip_estimator.h"

namespace qvnet {

void RoundTripEstimator::Sample(uint32_t ms) {
  // A sample above a minute is a clock oddity, not a round trip.
  const uint64_t r8 = static_cast<uint64_t>(ms < 60000 ? ms : 60000) * 8;
  if (!m_bSampled) {
    m_bSampled = true;
    m_nSrtt8 = r8;
    m_nRttVar8 = r8 / 2;
  } else {
    const uint64_t deviation = r8 > m_nSrtt8 ? r8 - m_nSrtt8 : m_nSrtt8 - r8;
    m_nRttVar8 = (3 * m_nRttVar8 + deviation) / 4;
    m_nSrtt8 = (7 * m_nSrtt8 + r8) / 8;
  }
  m_nSmoothedMs.store(static_cast<uint32_t>((m_nSrtt8 + 4) / 8), std::memory_order_relaxed);
}

uint32_t RoundTripEstimator::IntervalMs() const {
  if (!m_bSampled) return kInitialIntervalMs;
  // Rounds up to whole ms. For example, SRTT8 81 and RTTVAR8 40 give (81 + 160 + 7) / 8 = 31 ms.
  const uint64_t ms = (m_nSrtt8 + 4 * m_nRttVar8 + 7) / 8;
  if (ms < kMinIntervalMs) return kMinIntervalMs;
  if (ms > kMaxIntervalMs) return kMaxIntervalMs;
  return static_cast<uint32_t>(ms);
}

void RoundTripEstimator::Reset() {
  m_bSampled = false;
  m_nSrtt8 = 0;
  m_nRttVar8 = 0;
  m_nSmoothedMs.store(0, std::memory_order_relaxed);
}

}  // namespace qvnet
