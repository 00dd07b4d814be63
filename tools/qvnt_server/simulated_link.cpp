/*
 * Simulates one direction of a lossy network for the server. Offer draws four random numbers per
 * datagram from a SplitMix64 state, then decides its fate in a fixed order: loss (independent, or
 * per-peer bursts kept in in_burst_), overflow, duplication, and delay plus jitter. It then either
 * schedules the datagram into queue_, holds it in held_ for its peer, or releases the peer's held
 * one right behind it. TakeDue first moves expired holds into queue_ and then drains every entry
 * due by now. NextDue reports the earliest time across both queue_ and held_. stats_ counts every
 * outcome.
 */
#include "tools/qvnt_server/simulated_link.h"

namespace qvtools {

SimulatedLink::SimulatedLink(const LinkConditions& conditions, uint64_t seed)
    : conditions_(conditions), transparent_(conditions.Perfect()), state_(seed) {}

double SimulatedLink::Uniform() {
  // SplitMix64: small, fast, and the same sequence on every platform and
  // standard library, which std::uniform_real_distribution does not promise.
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The shift keeps the top 53 bits, which a double holds exactly, and the scale maps them into
  // [0, 1), so 1.0 itself never comes out.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);  // 53 bits
}

uint64_t SimulatedLink::PeerKey(const qvplatform::Ipv4Endpoint& peer) {
  // The address fills the bits above 16 and the port the low 16 bits, both in the byte order they
  // are stored in, so each address and port pair gets its own key.
  return (static_cast<uint64_t>(peer.address_be) << 16) | peer.port_be;
}

bool SimulatedLink::Lost(double draw, const qvplatform::Ipv4Endpoint& peer) {
  // A loss_burst below 1, including the default 0, means independent loss: with loss 0.05, a draw
  // of 0.03 is lost and a draw of 0.07 is not.
  if (conditions_.loss_burst < 1.0) return draw < conditions_.loss;
  if (conditions_.loss <= 0.0) return false;
  // Bursts end with probability 1/L; they begin with p such that the bad
  // state's share p / (p + 1/L) is the mean loss.
  const double leave = 1.0 / conditions_.loss_burst;
  // Example: loss 0.2 with L 4 gives leave 0.25 and enter 0.2 * 0.25 / 0.8 = 0.0625, so the bad
  // share is 0.0625 / 0.3125 = 0.2. A loss of 1 would divide by zero, so enter is set to 1.
  const double enter =
      conditions_.loss >= 1.0 ? 1.0 : conditions_.loss * leave / (1.0 - conditions_.loss);
  const uint64_t key = PeerKey(peer);
  const auto bad = in_burst_.find(key);
  if (bad != in_burst_.end()) {
    // A peer in a burst stays in it with probability 1 - leave; with loss >= 1 it never leaves.
    if (draw >= leave || conditions_.loss >= 1.0) return true;
    in_burst_.erase(bad);
    return false;
  }
  if (draw >= enter) return false;
  // Clearing drops every peer back into the good state at once.
  if (in_burst_.size() >= kMaxInFlight) in_burst_.clear();
  in_burst_.insert(key);
  return true;
}

SimulatedLink::Fate SimulatedLink::Offer(uint64_t now_ms, const uint8_t* data, uint32_t length,
                                         const qvplatform::Ipv4Endpoint& peer) {
  ++stats_.offered;
  // All four numbers are drawn before any early return, so a lost datagram uses up as many as a
  // delivered one.
  const double lose = Uniform();
  const double duplicate = Uniform();
  const double hold = Uniform();
  const double jitter = Uniform();

  Fate fate;
  if (Lost(lose, peer)) {
    ++stats_.lost;
    fate.lost = true;
    return fate;
  }
  const int copies = duplicate < conditions_.duplicate ? 2 : 1;
  // A duplicated datagram needs two places; one that does not fit is counted as overflowed and
  // reported as lost.
  if (in_flight() + copies > kMaxInFlight) {
    ++stats_.overflowed;
    fate.lost = true;
    return fate;
  }
  if (copies == 2) {
    ++stats_.duplicated;
    fate.duplicated = true;
  }

  uint64_t due_ms = now_ms + conditions_.delay_ms;
  if (conditions_.jitter_ms != 0) {
    // Truncating jitter * (J + 1) gives 0..J evenly: with J = 10, a draw of 0.95 gives 10.45,
    // which becomes 10 ms.
    due_ms += static_cast<uint64_t>(jitter * (static_cast<double>(conditions_.jitter_ms) + 1.0));
  }
  Datagram datagram{std::vector<uint8_t>(data, data + length), peer};

  const uint64_t key = PeerKey(peer);
  const auto waiting = held_.find(key);
  if (waiting != held_.end()) {
    // The one held back follows this one, never earlier than it would have
    // gone by itself.
    Held previous = std::move(waiting->second);
    held_.erase(waiting);
    // release_ms was set to due + kMaxHoldMs, so this recovers its own due time. Example: held due
    // 100 and new due 120 sends both at 120; new due 90 sends the new one at 90 and the held one
    // at 100.
    const uint64_t own_due_ms = previous.release_ms - kMaxHoldMs;
    // Scheduling the new one first gives it the smaller order number, so at equal due times the
    // held one follows it.
    Schedule(due_ms, std::move(datagram), copies);
    Schedule(due_ms > own_due_ms ? due_ms : own_due_ms, std::move(previous.datagram),
             previous.copies);
    return fate;
  }
  // A datagram that releases a held one returns above and is never held itself.
  if (hold < conditions_.reorder) {
    ++stats_.reordered;
    fate.held = true;
    Held entry;
    entry.datagram = std::move(datagram);
    entry.copies = copies;
    entry.release_ms = due_ms + kMaxHoldMs;
    held_.emplace(key, std::move(entry));
    return fate;
  }
  Schedule(due_ms, std::move(datagram), copies);
  return fate;
}

void SimulatedLink::Schedule(uint64_t due_ms, Datagram datagram, int copies) {
  // Both copies share one due time; the first is copied from datagram before the second moves it.
  if (copies == 2) queue_.emplace(std::make_pair(due_ms, next_order_++), datagram);
  queue_.emplace(std::make_pair(due_ms, next_order_++), std::move(datagram));
}

void SimulatedLink::TakeDue(uint64_t now_ms, std::vector<Datagram>* out) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.release_ms <= now_ms) {
      // It is queued at its release time, which is no later than now, so the loop below delivers
      // it in this same call.
      Schedule(it->second.release_ms, std::move(it->second.datagram), it->second.copies);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  while (!queue_.empty() && queue_.begin()->first.first <= now_ms) {
    out->push_back(std::move(queue_.begin()->second));
    queue_.erase(queue_.begin());
  }
}

bool SimulatedLink::NextDue(uint64_t* due_ms) const {
  bool any = false;
  uint64_t earliest = 0;
  if (!queue_.empty()) {
    earliest = queue_.begin()->first.first;
    any = true;
  }
  for (const auto& entry : held_) {
    // Held datagrams count too, since each falls due at its release_ms even without a successor.
    if (!any || entry.second.release_ms < earliest) earliest = entry.second.release_ms;
    any = true;
  }
  if (any) *due_ms = earliest;
  return any;
}

}  // namespace qvtools
