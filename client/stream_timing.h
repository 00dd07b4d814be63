// The pace of the stream a receiver gets: the frame interval and the jitter
// of arrivals, measured from the arrival ticks of new highest numbers, and
// from them when each number is due.
//
// The interval is the mean of the last kSamples steps between new highest
// numbers (per number, a step over a small gap counts as several), leaving
// out steps more than three times the median plus kPauseSlackMs: a speech
// pause, where the sender sent nothing, says nothing about the pace. The
// mean rather than the median keeps a coarse clock (GetTickCount's 10 to
// 16 ms steps) from rounding a 20 ms stream to 16 or 31. The jitter is the
// mean distance of the same steps from the interval.
//
// A number is due one interval per number after the latest new highest
// arrived. The stream is silent once nothing arrived for kSilentIntervals
// intervals (a pause, or a server that has gone): numbers after the highest
// are not overdue then, however long it lasts.
//
// Not thread-safe: one receiving thread owns it. Times in ticks (ms).
#ifndef QVNT_CLIENT_STREAM_TIMING_H_
#define QVNT_CLIENT_STREAM_TIMING_H_

#include <cstdint>

namespace qvnet {

class StreamTiming {
 public:
  static constexpr uint32_t kSamples = 16;
  // Steps measured before the interval counts as known.
  static constexpr uint32_t kMinSamples = 8;
  // A step over more numbers than this is a jump, not a pace.
  static constexpr uint32_t kMaxStepNumbers = 4;
  static constexpr uint32_t kPauseSlackMs = 10;
  static constexpr uint32_t kSilentIntervals = 4;

  // `number`, after every number seen so far, arrived at `now`.
  void NewHighest(uint32_t number, uint32_t now);

  bool known() const { return interval16() != 0; }
  // Both in 1/16 ms; 0 while not known.
  uint32_t interval16() const {
    Refresh();
    return m_nInterval16;
  }
  uint32_t jitter16() const {
    Refresh();
    return m_nJitter16;
  }

  // The tick at which `number` was (or will be) due. Only while known().
  uint32_t DueTick(uint32_t number) const;

  // How many numbers after the highest are overdue at `now`: those whose
  // wait since the highest arrived has passed their interval plus twice the
  // jitter. 0 while unknown or silent; at most `limit`.
  uint32_t Overdue(uint32_t now, uint32_t limit) const;
  // Milliseconds until number highest + `next` becomes overdue (0: now), or
  // 0xFFFFFFFF when it never will (unknown, or silent by then).
  uint32_t MsUntilOverdue(uint32_t now, uint32_t next) const;

  // Whether nothing has arrived for kSilentIntervals intervals (and the
  // jitter twice) by `now`. False while unknown.
  bool Silent(uint32_t now) const;

  // Forgets the stream (a new session, or a renumbering).
  void Reset();

 private:
  // The estimate is made when asked for after a new sample, not with each
  // datagram: only the voice options ask for it.
  void Refresh() const {
    if (m_bStale) Estimate();
  }
  void Estimate() const;
  // How long after the highest arrived number highest + k is overdue, in 1/16 ms.
  uint64_t OverdueAfter16(uint32_t k) const;
  uint64_t Silence16() const;

  bool m_bStarted = false;
  uint32_t m_nLastNumber = 0;
  uint32_t m_nLastTick = 0;
  uint32_t m_samples[kSamples] = {};  // per-number steps, 1/16 ms
  uint32_t m_nSampleCount = 0;        // grows to kSamples
  uint32_t m_nSampleNext = 0;
  mutable bool m_bStale = false;
  mutable uint32_t m_nInterval16 = 0;
  mutable uint32_t m_nJitter16 = 0;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_STREAM_TIMING_H_
