// Which missing data numbers a receiver has asked for, and when to ask for
// each again: the receiver's side of timed re-requests, shared by the client
// and the reference server.
//
// A number asked for is tracked until it arrives or can no longer be handed
// over (it falls `reach` or more below the highest number received). While
// it is tracked and has been asked for fewer than `attempts` times, it is
// asked for again once its wait has passed since its last request. There is
// no timer per number: the owner's receive loop waits at most MsUntilDue()
// and then calls RunDue(). With attempts = 1 nothing is ever due, and a
// number is asked for exactly once.
//
// The wait: a fixed interval, or (adaptive) the round trip estimator's. A
// first repeat backs the estimator off (RFC 6298, 5.5); the first request of
// a number answered before any repeat gives a round trip sample (Karn's
// rule: the answer to a repeated request is ambiguous) and settles it. While
// the estimate is in doubt (no sample yet, or backed off), the wait also
// doubles with each request already made for the number, up to the
// estimator's ceiling; while it stands, an unanswered request was lost, not
// slow, and the attempts keep the one wait so that they fit into the short
// time a number can still be handed over (16 numbers of the stream).
//
// A number may also be asked for before a later datagram shows it missing
// (early: only overdue, perhaps merely late). Its arrival gives no round
// trip sample, since the datagram may be the first sending rather than the
// answer.
//
// Repeats draw on a budget of kRepeatBudget requests, which each number that
// arrives after being asked for refills by the requests it took. So numbers
// that nothing answers (asked for because of a forged or stray datagram, or
// from a server that has gone) cost at most kRepeatBudget repeats in all,
// however many attempts the policy allows; a server that answers keeps the
// budget full.
//
// Not thread-safe: one receiving thread owns it.
#ifndef QVNT_PROTOCOL_RESEND_SCHEDULE_H_
#define QVNT_PROTOCOL_RESEND_SCHEDULE_H_

#include <cstdint>

#include "protocol/round_trip_estimator.h"

namespace qvnet {

class ResendSchedule {
 public:
  static constexpr uint32_t kMaxAttempts = 16;
  // Numbers tracked at once; more than any receiver's window.
  static constexpr uint32_t kSlots = 32;
  // Recent numbers asked for, remembered to recognise a late answer. An
  // answer may be as late as the longest wait the estimator allows (8 s):
  // at 50 datagrams a second with every other one lost, 200 numbers are
  // asked for meanwhile. 64 was not enough for a server, or a machine,
  // that held its answers back for a second or two under load: their
  // pairs then confirmed each other as a new numbering.
  static constexpr uint32_t kAskedHistory = 512;
  // Repeats that numbers nobody answers may cost in all.
  static constexpr uint32_t kRepeatBudget = 16;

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

  // `number` has just been asked for the first time, at tick `now` (ms);
  // `early` when no later datagram has shown it missing yet. Returns the
  // numbers given up to make room (0 or 1).
  uint32_t Asked(uint32_t number, uint32_t now, bool early = false);

  // Whether `number` is tracked (asked for, not arrived, not given up); and
  // whether it is, asked for early.
  bool Tracked(uint32_t number) const;
  bool TrackedEarly(uint32_t number) const;

  // Stops tracking every number for which drop(number) is true, telling
  // dropped(number, requests) of each; nothing more is asked for them, and
  // the budget stays as it is. Returns the count dropped.
  template <typename Drop, typename Dropped>
  uint32_t Abandon(uint32_t now, Drop drop, Dropped dropped) {
    if (m_nTracked == 0) return 0;
    uint32_t count = 0;
    for (Entry& e : m_entries) {
      if (!e.active || !drop(e.number)) continue;
      ++count;
      dropped(e.number, Untrack(&e, now));
    }
    return count;
  }

  // A data number arrived at `now`. Whether it was tracked, and on which
  // attempt's account; an answer to an unrepeated request also feeds the
  // estimator. For a tracked number, *requests (when given) says how its
  // requests went.
  Arrival Arrived(uint32_t number, uint32_t now, RoundTripEstimator* rtt,
                  Requests* requests = nullptr);

  // Asks again, through ask(number), for every tracked number whose wait
  // has passed and that may still be asked for, while the budget lasts;
  // gives up those that fell out of reach of `highest`, telling
  // gave_up(number, requests) of each. Returns the count given up.
  template <typename AskAgain>
  uint32_t RunDue(uint32_t now, uint32_t highest, const Policy& policy, RoundTripEstimator* rtt,
                  AskAgain ask) {
    return RunDue(now, highest, policy, rtt, ask, [](uint32_t, const Requests&) {});
  }
  template <typename AskAgain, typename GaveUp>
  uint32_t RunDue(uint32_t now, uint32_t highest, const Policy& policy, RoundTripEstimator* rtt,
                  AskAgain ask, GaveUp gave_up) {
    if (m_nTracked == 0) return 0;
    uint32_t givenUp = 0;
    bool backOff = false;
    for (Entry& e : m_entries) {
      if (!e.active) continue;
      if (highest - e.number < 0x80000000u && highest - e.number >= policy.reach) {
        ++givenUp;
        gave_up(e.number, Untrack(&e, now));
        continue;
      }
      if (e.attempts >= policy.attempts || m_nBudget == 0) continue;
      if (now - e.last_ms < WaitMs(policy, *rtt, e.attempts)) continue;
      backOff = backOff || e.attempts == 1;
      ++e.attempts;
      e.last_ms = now;
      --m_nBudget;
      ask(e.number);
    }
    // Once per round, however many numbers it repeated: one estimate was
    // too small for all of them.
    if (backOff && policy.interval_ms == 0) rtt->BackOff();
    return givenUp;
  }

  // Milliseconds until the next request falls due (0: now), or
  // 0xFFFFFFFF when none will.
  uint32_t MsUntilDue(uint32_t now, const Policy& policy, const RoundTripEstimator& rtt) const;

  // Whether `number` was asked for recently (an answer to one of our
  // requests, however late).
  bool WasAsked(uint32_t number) const;

  bool empty() const { return m_nTracked == 0; }
  // Repeats left in the budget.
  uint32_t budget() const { return m_nBudget; }

  // Forgets every number (a new session or a renumbering) and fills the
  // budget again; nothing is counted.
  void Reset();

 private:
  struct Entry {
    bool active = false;
    uint32_t number = 0;
    uint32_t first_ms = 0;
    uint32_t last_ms = 0;
    uint32_t attempts = 0;
    bool early = false;
  };
  // Stops tracking `e`; how its requests went.
  Requests Untrack(Entry* e, uint32_t now) {
    e->active = false;
    --m_nTracked;
    Requests requests;
    requests.attempts = e->attempts;
    requests.ms_since_first = now - e->first_ms;
    return requests;
  }
  // The wait after the `made`-th request of a number.
  static uint32_t WaitMs(const Policy& policy, const RoundTripEstimator& rtt, uint32_t made);

  Entry m_entries[kSlots];
  uint32_t m_nTracked = 0;
  uint32_t m_nBudget = kRepeatBudget;
  uint32_t m_asked[kAskedHistory] = {};
  uint32_t m_nAskedCount = 0;  // grows to kAskedHistory
  uint32_t m_nAskedNext = 0;
};

}  // namespace qvnet

#endif  // QVNT_PROTOCOL_RESEND_SCHEDULE_H_
