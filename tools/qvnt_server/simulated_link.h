// A bad network in one direction, simulated: datagrams offered to it are
// lost, duplicated, held back behind the next one, and delayed, each by its
// own probability or amount, drawn from a seeded generator so that a run can
// be repeated.
//
// Every datagram draws the same four random numbers whatever becomes of it,
// so the i-th datagram's fate depends only on the seed and on i (and, with
// bursts of loss, on the fates of the peer's datagrams before it).
//
// Loss is independent by default. With a mean burst length L, it comes in
// bursts (a Gilbert-Elliott channel in its simplest form, one per peer): a
// good state that loses nothing and a bad state that loses everything, left
// with probability 1/L per datagram and entered with the probability that
// keeps the mean loss at `loss`.
//
// Reordering holds a datagram back until the next datagram to or from the
// same peer has been scheduled, and lets it follow right behind that one; a
// datagram held for kMaxHoldMs without a successor goes out anyway. Delay and
// jitter apply to every datagram; a jitter larger than the gap between two
// datagrams reorders them as well, as on a real network.
//
// Not thread-safe: the server drives it from its one thread.
#ifndef QVNT_TOOLS_QVNT_SERVER_SIMULATED_LINK_H_
#define QVNT_TOOLS_QVNT_SERVER_SIMULATED_LINK_H_

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/udp_socket.h"

namespace qvtools {

struct LinkConditions {
  double loss = 0.0;        // probability that a datagram is lost
  double loss_burst = 0.0;  // mean length of a burst of loss (>= 1); 0: independent loss
  double reorder = 0.0;     // probability that it is held back behind the next one
  double duplicate = 0.0;   // probability that it arrives twice
  uint32_t delay_ms = 0;    // added to every datagram
  uint32_t jitter_ms = 0;   // a further 0..jitter_ms, evenly spread

  bool Perfect() const {
    return loss <= 0.0 && reorder <= 0.0 && duplicate <= 0.0 && delay_ms == 0 && jitter_ms == 0;
  }
};

struct LinkStats {
  uint64_t offered = 0;     // datagrams given to the link
  uint64_t lost = 0;        // by the loss probability
  uint64_t duplicated = 0;  // delivered twice
  uint64_t reordered = 0;   // held back behind a later one
  uint64_t overflowed = 0;  // dropped because too many were in flight
};

class SimulatedLink {
 public:
  // Datagrams in flight beyond this many are dropped (and counted), so a
  // flood with a long delay cannot take all memory.
  static constexpr size_t kMaxInFlight = 4096;
  static constexpr uint32_t kMaxHoldMs = 50;

  struct Datagram {
    std::vector<uint8_t> bytes;
    qvplatform::Ipv4Endpoint peer;  // the sender (inbound) or the receiver (outbound)
  };

  // What became of one offered datagram.
  struct Fate {
    bool lost = false;  // lost or overflowed: it will never be delivered
    bool duplicated = false;
    bool held = false;
  };

  SimulatedLink(const LinkConditions& conditions, uint64_t seed);

  // True when the link does nothing to a datagram (no loss, reordering,
  // duplication or delay): the caller may then deliver each one at once,
  // without offering it, after counting it with Pass.
  bool transparent() const { return transparent_; }
  void Pass() { ++stats_.offered; }

  // Takes a datagram at the time now_ms (any monotonic millisecond count).
  Fate Offer(uint64_t now_ms, const uint8_t* data, uint32_t length,
             const qvplatform::Ipv4Endpoint& peer);

  // Appends every datagram due by now_ms to *out, in delivery order.
  void TakeDue(uint64_t now_ms, std::vector<Datagram>* out);

  // The time the next datagram falls due; false when none is in flight.
  bool NextDue(uint64_t* due_ms) const;

  size_t in_flight() const { return queue_.size() + held_.size(); }
  const LinkStats& stats() const { return stats_; }

  // A number in [0, 1) from the link's generator (tests check its spread).
  double Uniform();

 private:
  struct Held {
    Datagram datagram;
    int copies = 1;
    uint64_t release_ms = 0;
  };

  static uint64_t PeerKey(const qvplatform::Ipv4Endpoint& peer);
  // Whether the datagram whose loss draw is `draw` is lost.
  bool Lost(double draw, const qvplatform::Ipv4Endpoint& peer);
  void Schedule(uint64_t due_ms, Datagram datagram, int copies);

  LinkConditions conditions_;
  bool transparent_;
  uint64_t state_;  // the generator's state (SplitMix64)
  uint64_t next_order_ = 0;
  // Ordered by due time, then by the order of scheduling.
  std::map<std::pair<uint64_t, uint64_t>, Datagram> queue_;
  std::map<uint64_t, Held> held_;  // by peer
  // Peers whose channel is in the bad state (bursts of loss only). Bounded:
  // beyond kMaxInFlight peers (a flood from many ports) it starts afresh.
  std::set<uint64_t> in_burst_;
  LinkStats stats_;
};

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_SERVER_SIMULATED_LINK_H_
