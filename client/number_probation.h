// The jump rule, both ways: a data number far from the highest one received
// (far ahead, or so far behind that it would be dropped as late without
// being an answer to one of the receiver's own resend requests) is held on
// probation instead of moving or being judged against the window. Only the
// next data number can confirm it, by being its successor and far from the
// highest as well: the sender has then really renumbered, and numbering
// restarts from the candidate. Otherwise the candidate is let go and judged
// as it would have been (a late datagram followed by one that fits the
// window stays late).
//
// So no single stray datagram, and no pair of them out of sequence, can make
// every later datagram of the real stream "late": a real datagram that falls
// far below a stray highest number is itself a candidate, and its successor
// confirms it (RFC 3550, appendix A.1, does the same for RTP).
//
// Used by the client for the server's datagrams and by the reference server
// for each client's. Not thread-safe: one receiving thread owns it.
#ifndef QVNT_CLIENT_NUMBER_PROBATION_H_
#define QVNT_CLIENT_NUMBER_PROBATION_H_

#include <cstdint>

#include "client/wire_format.h"

namespace qvnet {

// A data number more than this ahead of the highest received is held until
// its successor confirms it.
constexpr uint32_t kMaxSequenceJump = 3000;

class NumberProbation {
 public:
  // Where a number stands against the highest one received.
  enum class Standing {
    kNear,       // judged by the usual rules at once
    kFarAhead,   // more than kMaxSequenceJump ahead
    kFarBehind,  // late, and not an answer to one of the receiver's requests
  };

  // `late`: the receiver's window would drop the number as late;
  // `asked`: the receiver asked for this number itself. Before the first
  // number (`started` false) everything is near.
  static Standing Classify(uint32_t number, uint32_t highest, bool started, bool late, bool asked);

  enum class Step {
    kCarryOn,    // go on with the usual rules
    kHeld,       // now held as the candidate; nothing more to do
    kRepeat,     // the candidate's own number again (a copy): dropped, still held
    kConfirmed,  // the candidate's successor, far as well: hand over the held
                 // datagram first, then this one; numbering restarts from this
  };

  // A candidate that was let go without confirmation.
  struct Released {
    bool any = false;
    uint32_t number = 0;
    bool ahead = false;  // a jump ahead (else a number far behind)
  };

  // Offers the next data datagram with the standing Classify gave it. A held
  // candidate that this datagram does not confirm (or repeat) is let go into
  // *released before this datagram's own step; the caller reports it.
  Step Offer(uint32_t number, Standing standing, const uint8_t* datagram, uint32_t length,
             Released* released);

  bool holding() const { return m_bHeld; }
  uint32_t held_number() const { return m_nHeldNumber; }
  const uint8_t* held_bytes() const { return m_heldBytes; }
  uint32_t held_length() const { return m_nHeldLength; }

  // Forgets the candidate (a new session).
  void Reset() { m_bHeld = false; }

 private:
  bool m_bHeld = false;
  bool m_bHeldAhead = false;
  uint32_t m_nHeldNumber = 0;
  uint32_t m_nHeldLength = 0;
  uint8_t m_heldBytes[kMaxDatagram] = {};
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_NUMBER_PROBATION_H_
