// Which missing data numbers a receiver has asked for, and when to ask for
// each again: the receiver's side of timed re-requests, shared by the client
// and the reference server.
//
// A number asked for is tracked until it arrives or can no longer be handed
// over (it falls `reach` or more below the highest number received). While
// it is tracked and has been asked for fewer than `attempts` times, it is
// asked for again each time the interval has passed since the last request.
// There is no timer per number: the owner's receive loop waits at most
// MsUntilDue() and then calls RunDue(). With attempts = 1 nothing is ever
// due, and a number is asked for exactly once.
//
// The first request of a number answered on the first attempt gives a round
// trip sample (Karn's rule: the answer to a repeated request is ambiguous).
// Not thread-safe: one receiving thread owns it.
#ifndef QVNT_CLIENT_RESEND_SCHEDULE_H_
#define QVNT_CLIENT_RESEND_SCHEDULE_H_

#include <cstdint>

#include "client/round_trip_estimator.h"

namespace qvnet {

class ResendSchedule {
 public:
  static constexpr uint32_t kMaxAttempts = 16;
  // Numbers tracked at once; more than any receiver's window.
  static constexpr uint32_t kSlots = 32;
  // Recent numbers asked for, remembered to recognise a late answer.
  static constexpr uint32_t kAskedHistory = 64;

  struct Policy {
    uint32_t attempts = 1;     // 1..kMaxAttempts requests per number
    uint32_t interval_ms = 0;  // 0: adaptive, from the round trip estimate
    uint32_t reach = 16;       // a number reach or more below the highest is gone
  };

  enum class Arrival { kNotAsked, kRecoveredFirst, kRecoveredLater };
  // How a tracked number's requests went: how many were made, and the ms from
  // the first to the answer (or to giving up).
  struct Requests {
    uint32_t attempts = 0;
    uint32_t ms_since_first = 0;
  };

  // `number` has just been asked for the first time, at tick `now` (ms).
  // Returns the numbers given up to make room (0 or 1).
  uint32_t Asked(uint32_t number, uint32_t now);

  // A data number arrived at `now`. Whether it was tracked, and on which
  // attempt's account; a first-attempt answer also feeds the estimator. For a
  // tracked number, *requests (when given) says how its requests went.
  Arrival Arrived(uint32_t number, uint32_t now, RoundTripEstimator* rtt,
                  Requests* requests = nullptr);

  // Asks again, through ask(number), for every tracked number whose interval
  // has passed and that may still be asked for; gives up those that fell out
  // of reach of `highest`, telling gave_up(number, requests) of each. Returns
  // the count given up.
  template <typename AskAgain>
  uint32_t RunDue(uint32_t now, uint32_t highest, const Policy& policy,
                  const RoundTripEstimator& rtt, AskAgain ask) {
    return RunDue(now, highest, policy, rtt, ask, [](uint32_t, const Requests&) {});
  }
  template <typename AskAgain, typename GaveUp>
  uint32_t RunDue(uint32_t now, uint32_t highest, const Policy& policy,
                  const RoundTripEstimator& rtt, AskAgain ask, GaveUp gave_up) {
    if (m_nTracked == 0) return 0;
    const uint32_t interval = IntervalMs(policy, rtt);
    uint32_t givenUp = 0;
    for (Entry& e : m_entries) {
      if (!e.active) continue;
      if (highest - e.number < 0x80000000u && highest - e.number >= policy.reach) {
        e.active = false;
        --m_nTracked;
        ++givenUp;
        Requests requests;
        requests.attempts = e.attempts;
        requests.ms_since_first = now - e.first_ms;
        gave_up(e.number, requests);
        continue;
      }
      if (e.attempts >= policy.attempts || now - e.last_ms < interval) continue;
      ++e.attempts;
      e.last_ms = now;
      ask(e.number);
    }
    return givenUp;
  }

  // Milliseconds until the next request falls due (0: now), or
  // 0xFFFFFFFF when none will.
  uint32_t MsUntilDue(uint32_t now, const Policy& policy, const RoundTripEstimator& rtt) const;

  // Whether `number` was asked for recently (an answer to one of our
  // requests, however late).
  bool WasAsked(uint32_t number) const;

  bool empty() const { return m_nTracked == 0; }

  // Forgets everything (a new session or a renumbering); nothing is counted.
  void Reset();

 private:
  struct Entry {
    bool active = false;
    uint32_t number = 0;
    uint32_t first_ms = 0;
    uint32_t last_ms = 0;
    uint32_t attempts = 0;
  };
  static uint32_t IntervalMs(const Policy& policy, const RoundTripEstimator& rtt) {
    return policy.interval_ms != 0 ? policy.interval_ms : rtt.IntervalMs();
  }

  Entry m_entries[kSlots];
  uint32_t m_nTracked = 0;
  uint32_t m_asked[kAskedHistory] = {};
  uint32_t m_nAskedCount = 0;  // grows to kAskedHistory
  uint32_t m_nAskedNext = 0;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_RESEND_SCHEDULE_H_
