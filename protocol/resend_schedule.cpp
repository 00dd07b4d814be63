#include "protocol/resend_schedule.h"

namespace qvnet {

uint32_t ResendSchedule::WaitMs(const Policy& policy, const RoundTripEstimator& rtt,
                                uint32_t made) {
  if (policy.interval_ms != 0) return policy.interval_ms;
  uint64_t ms = rtt.IntervalMs();
  // While the estimate stands, a request unanswered after it was lost, not
  // slow: the next goes out after the same wait, so that all attempts fit
  // into the short time a number can still be handed over. While it is in
  // doubt (no sample yet, or a wait ran out since the last), each wait of a
  // number doubles.
  if (rtt.settled()) return static_cast<uint32_t>(ms);
  for (uint32_t i = 1; i < made && ms < RoundTripEstimator::kMaxIntervalMs; ++i) ms *= 2;
  return ms > RoundTripEstimator::kMaxIntervalMs ? RoundTripEstimator::kMaxIntervalMs
                                                 : static_cast<uint32_t>(ms);
}

uint32_t ResendSchedule::Asked(uint32_t number, uint32_t now, bool early) {
  m_asked[m_nAskedNext] = number;
  m_nAskedNext = (m_nAskedNext + 1) % kAskedHistory;
  if (m_nAskedCount < kAskedHistory) ++m_nAskedCount;

  Entry& e = m_entries[number % kSlots];
  uint32_t givenUp = 0;
  if (e.active && e.number == number) return 0;  // already tracked
  if (e.active) {
    // A number kSlots away cannot be in reach any more.
    givenUp = 1;
  } else {
    ++m_nTracked;
  }
  e.active = true;
  e.number = number;
  e.first_ms = now;
  e.last_ms = now;
  e.attempts = 1;
  e.early = early;
  return givenUp;
}

ResendSchedule::Arrival ResendSchedule::Arrived(uint32_t number, uint32_t now,
                                                RoundTripEstimator* rtt, Requests* requests) {
  Entry& e = m_entries[number % kSlots];
  if (!e.active || e.number != number) return Arrival::kNotAsked;
  e.active = false;
  --m_nTracked;
  if (requests != nullptr) {
    requests->attempts = e.attempts;
    requests->ms_since_first = now - e.first_ms;
  }
  // Answered: what the number cost comes back to the budget.
  m_nBudget += e.attempts;
  if (m_nBudget > kRepeatBudget) m_nBudget = kRepeatBudget;
  if (e.attempts == 1) {
    if (!e.early) rtt->Sample(now - e.first_ms);
    return Arrival::kRecoveredFirst;
  }
  return Arrival::kRecoveredLater;
}

uint32_t ResendSchedule::MsUntilDue(uint32_t now, const Policy& policy,
                                    const RoundTripEstimator& rtt) const {
  uint32_t soonest = 0xFFFFFFFFu;
  if (m_nTracked == 0 || m_nBudget == 0) return soonest;
  for (const Entry& e : m_entries) {
    if (!e.active || e.attempts >= policy.attempts) continue;
    const uint32_t wait = WaitMs(policy, rtt, e.attempts);
    const uint32_t waited = now - e.last_ms;
    const uint32_t left = waited >= wait ? 0 : wait - waited;
    if (left < soonest) soonest = left;
  }
  return soonest;
}

bool ResendSchedule::Tracked(uint32_t number) const {
  const Entry& e = m_entries[number % kSlots];
  return e.active && e.number == number;
}

bool ResendSchedule::TrackedEarly(uint32_t number) const {
  return Tracked(number) && m_entries[number % kSlots].early;
}

bool ResendSchedule::WasAsked(uint32_t number) const {
  for (uint32_t i = 0; i < m_nAskedCount; ++i) {
    if (m_asked[i] == number) return true;
  }
  return false;
}

void ResendSchedule::Reset() {
  for (Entry& e : m_entries) e.active = false;
  m_nTracked = 0;
  m_nBudget = kRepeatBudget;
  m_nAskedCount = 0;
  m_nAskedNext = 0;
}

}  // namespace qvnet
