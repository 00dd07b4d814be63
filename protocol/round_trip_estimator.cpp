#include "protocol/round_trip_estimator.h"

namespace qvnet {

namespace {
// Doublings beyond this cannot matter: 10 ms doubled 10 times passes 8000.
constexpr uint32_t kMaxBackOffs = 10;
}  // namespace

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
  m_nBackOffs = 0;
  m_nSmoothedMs.store(static_cast<uint32_t>((m_nSrtt8 + 4) / 8), std::memory_order_relaxed);
}

void RoundTripEstimator::BackOff() {
  if (m_nBackOffs < kMaxBackOffs) ++m_nBackOffs;
}

uint32_t RoundTripEstimator::IntervalMs() const {
  uint64_t ms = m_bSampled ? (m_nSrtt8 + 4 * m_nRttVar8 + 7) / 8 : kInitialIntervalMs;
  if (ms < kMinIntervalMs) ms = kMinIntervalMs;
  ms <<= m_nBackOffs;
  return ms > kMaxIntervalMs ? kMaxIntervalMs : static_cast<uint32_t>(ms);
}

void RoundTripEstimator::Reset() {
  m_bSampled = false;
  m_nBackOffs = 0;
  m_nSrtt8 = 0;
  m_nRttVar8 = 0;
  m_nSmoothedMs.store(0, std::memory_order_relaxed);
}

}  // namespace qvnet
