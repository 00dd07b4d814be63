/*
 * Estimates the pace of a numbered stream from arrival ticks. NewHighest records per-number
 * intervals, in sixteenths of a ms, in a ring and marks the estimate stale. Estimate recomputes
 * the interval and jitter from those samples. DueTick, Overdue, Silent and MsUntilOverdue project
 * when numbers should arrive, counting from the tick of the last highest number.
 */
#include "client/stream_timing.h"

#include <algorithm>

namespace qvnet {

void StreamTiming::NewHighest(uint32_t number, uint32_t now) {
  // Unsigned differences handle wraparound. A step counts only after the first call, only for
  // 1..kMaxStepNumbers numbers ahead, and only when the tick is not earlier than the last one.
  const uint32_t numbers = number - m_nLastNumber;
  const uint32_t elapsed = now - m_nLastTick;
  const bool step = m_bStarted && numbers >= 1 && numbers <= kMaxStepNumbers &&
                    elapsed < 0x80000000u;
  m_bStarted = true;
  m_nLastNumber = number;
  m_nLastTick = now;
  if (!step) return;
  // For example, 40 ms over 2 numbers gives 40 × 16 / 2 = 320, which is 20 ms per number in
  // sixteenths.
  const uint64_t per16 = static_cast<uint64_t>(elapsed) * 16 / numbers;
  m_samples[m_nSampleNext] = static_cast<uint32_t>(std::min<uint64_t>(per16, 0xFFFFFFFFu));
  m_nSampleNext = (m_nSampleNext + 1) % kSamples;
  if (m_nSampleCount < kSamples) ++m_nSampleCount;
  if (m_nSampleCount >= kMinSamples) m_bStale = true;
}

void StreamTiming::Estimate() const {
  m_bStale = false;
  uint32_t sorted[kSamples];
  std::copy(m_samples, m_samples + m_nSampleCount, sorted);
  std::sort(sorted, sorted + m_nSampleCount);
  const uint64_t median = sorted[m_nSampleCount / 2];
  // Samples above three medians plus the pause slack are left out as pauses. For example, a median
  // of 320 (20 ms) gives a ceiling of 960 + 16 × kPauseSlackMs.
  const uint64_t ceiling = 3 * median + 16 * kPauseSlackMs;
  uint64_t sum = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < m_nSampleCount; ++i) {
    if (sorted[i] > ceiling) break;
    sum += sorted[i];
    ++count;
  }
  const uint64_t interval = sum / count;  // the median itself is always in
  if (interval == 0) {
    // Datagrams that came in one burst say nothing about the pace yet.
    m_nInterval16 = 0;
    m_nJitter16 = 0;
    return;
  }
  uint64_t spread = 0;
  for (uint32_t i = 0; i < count; ++i) {
    spread += sorted[i] > interval ? sorted[i] - interval : interval - sorted[i];
  }
  m_nInterval16 = static_cast<uint32_t>(std::min<uint64_t>(interval, 0xFFFFFFFFu));
  m_nJitter16 = static_cast<uint32_t>(std::min<uint64_t>(spread / count, 0xFFFFFFFFu));
}

uint32_t StreamTiming::DueTick(uint32_t number) const {
  // The signed cast lets numbers before the last highest map to an earlier tick. For example, 2
  // numbers back at 320 gives an offset of -40 ms.
  const int64_t numbers = static_cast<int32_t>(number - m_nLastNumber);
  const int64_t offset = numbers * static_cast<int64_t>(interval16()) / 16;
  return m_nLastTick + static_cast<uint32_t>(offset);
}

uint64_t StreamTiming::OverdueAfter16(uint32_t k) const {
  return static_cast<uint64_t>(k) * interval16() + 2 * static_cast<uint64_t>(jitter16());
}

uint64_t StreamTiming::Silence16() const {
  return static_cast<uint64_t>(kSilentIntervals) * interval16() + 2 * static_cast<uint64_t>(jitter16());
}

bool StreamTiming::Silent(uint32_t now) const {
  return known() && static_cast<uint64_t>(now - m_nLastTick) * 16 >= Silence16();
}

uint32_t StreamTiming::Overdue(uint32_t now, uint32_t limit) const {
  if (!known()) return 0;
  if (Silent(now)) return 0;
  const uint64_t waited16 = static_cast<uint64_t>(now - m_nLastTick) * 16;
  uint32_t k = 0;
  while (k < limit && waited16 >= OverdueAfter16(k + 1)) ++k;
  return k;
}

uint32_t StreamTiming::MsUntilOverdue(uint32_t now, uint32_t next) const {
  if (!known()) return 0xFFFFFFFFu;
  const uint64_t at16 = OverdueAfter16(next);
  if (at16 >= Silence16()) return 0xFFFFFFFFu;
  if (Silent(now)) return 0xFFFFFFFFu;
  const uint64_t waited16 = static_cast<uint64_t>(now - m_nLastTick) * 16;
  if (waited16 >= at16) return 0;
  return static_cast<uint32_t>((at16 - waited16 + 15) / 16);
}

void StreamTiming::Reset() { *this = StreamTiming(); }

}  // namespace qvnet
