// The smoothed round trip of RFC 6298 (SRTT and RTTVAR, gains 1/8 and 1/4),
// and the wait before asking again derived from it: SRTT + 4 * RTTVAR,
// bounded to 10..1000 ms. Samples are whole milliseconds; the estimate is
// kept in 1/8 ms so that small loopback round trips do not round to nothing.
// One thread feeds it; smoothed_ms() may be read from any thread.
#ifndef QVNT_CLIENT_ROUND_TRIP_ESTIMATOR_H_
#define QVNT_CLIENT_ROUND_TRIP_ESTIMATOR_H_

#include <atomic>
#include <cstdint>

namespace qvnet {

class RoundTripEstimator {
 public:
  static constexpr uint32_t kMinIntervalMs = 10;
  static constexpr uint32_t kMaxIntervalMs = 1000;
  // The wait before any sample has come in.
  static constexpr uint32_t kInitialIntervalMs = 100;

  void Sample(uint32_t ms);
  // SRTT + 4 * RTTVAR within the bounds; kInitialIntervalMs before a sample.
  uint32_t IntervalMs() const;
  // The smoothed round trip in whole milliseconds, 0 before a sample.
  uint32_t smoothed_ms() const { return m_nSmoothedMs.load(std::memory_order_relaxed); }
  void Reset();

 private:
  bool m_bSampled = false;
  uint64_t m_nSrtt8 = 0;    // SRTT in 1/8 ms
  uint64_t m_nRttVar8 = 0;  // RTTVAR in 1/8 ms
  std::atomic<uint32_t> m_nSmoothedMs{0};
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_ROUND_TRIP_ESTIMATOR_H_
