// The smoothed round trip of RFC 6298 (SRTT and RTTVAR, gains 1/8 and 1/4),
// and the wait before asking again derived from it: SRTT + 4 * RTTVAR,
// bounded to 10..8000 ms. Samples are whole milliseconds; the estimate is
// kept in 1/8 ms so that small loopback round trips do not round to nothing.
//
// Only unambiguous samples may be fed (Karn's rule): the time from the one
// request an answer can belong to. When a wait runs out without an answer,
// BackOff doubles the wait (RFC 6298, 5.5) until the next sample: an
// estimate that is too small, and so makes every answer come after a repeated
// request (ambiguous, never sampled), grows until a first request is
// answered before its wait is up, and that answer corrects it.
//
// One thread feeds it; smoothed_ms() may be read from any thread.
#ifndef QVNT_PROTOCOL_ROUND_TRIP_ESTIMATOR_H_
#define QVNT_PROTOCOL_ROUND_TRIP_ESTIMATOR_H_

#include <atomic>
#include <cstdint>

namespace qvnet {

class RoundTripEstimator {
 public:
  static constexpr uint32_t kMinIntervalMs = 10;
  static constexpr uint32_t kMaxIntervalMs = 8000;
  // The wait before any sample has come in.
  static constexpr uint32_t kInitialIntervalMs = 100;

  // A round trip of `ms`; ends a back-off.
  void Sample(uint32_t ms);
  // A wait ran out unanswered: the next waits are twice as long, up to
  // kMaxIntervalMs, until the next sample.
  void BackOff();
  // SRTT + 4 * RTTVAR (kInitialIntervalMs before a sample) within the
  // bounds, doubled for each back-off and bounded again.
  uint32_t IntervalMs() const;
  // Whether the estimate stands: sampled, and not backed off since.
  bool settled() const { return m_bSampled && m_nBackOffs == 0; }
  // The smoothed round trip in whole milliseconds, 0 before a sample.
  uint32_t smoothed_ms() const { return m_nSmoothedMs.load(std::memory_order_relaxed); }
  void Reset();

 private:
  bool m_bSampled = false;
  uint32_t m_nBackOffs = 0;
  uint64_t m_nSrtt8 = 0;    // SRTT in 1/8 ms
  uint64_t m_nRttVar8 = 0;  // RTTVAR in 1/8 ms
  std::atomic<uint32_t> m_nSmoothedMs{0};
};

}  // namespace qvnet

#endif  // QVNT_PROTOCOL_ROUND_TRIP_ESTIMATOR_H_
