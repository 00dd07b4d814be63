// The jump rule, both ways: a data number far from the highest one received
// (far ahead, or so far behind that it would be dropped as late without
// being an answer to one of the receiver's own resend requests) is held on
// probation instead of moving or being judged against the window. Only its
// successor confirms it, and for a candidate ahead only a successor that is
// far ahead as well: the sender has then really renumbered, and numbering
// restarts from the candidate. Otherwise the candidate is let go and judged as it would have
// been. A candidate far behind waits one datagram more for its successor, so
// that one datagram of the present numbering coming between does not cost
// the real stream its confirmation.
//
// A late number the receiver asked for is an answer to its request, late at
// once and never a candidate, but only while the highest number is backed by
// its predecessor. A lone highest number may be a stray just ahead of the
// real stream, whose requests then name the real stream's next numbers: those
// must still be able to show, by coming in sequence, that they are the stream.
//
// So no one or two stray datagrams, whatever their numbers, can make more
// than two datagrams of the real stream in a row "late" (RFC 3550, appendix
// A.1, does the same for RTP).
//
// Used by the client for the server's datagrams and by the reference server
// for each client's. Not thread-safe: one receiving thread owns it.
#ifndef QVNT_PROTOCOL_NUMBER_PROBATION_H_
#define QVNT_PROTOCOL_NUMBER_PROBATION_H_

#include <cstdint>

#include "protocol/wire_format.h"

namespace qvnet {

// A data number more than this ahead of the highest received is held until
// its successor confirms it.
constexpr uint32_t kMaxSequenceJump = 3000;

class NumberProbation {
 public:
  // Where a number stands against the highest one received.
  enum class Standing {
    kNear,        // judged by the usual rules at once
    kFarAhead,    // more than kMaxSequenceJump ahead
    kFarBehind,   // late, and not a trusted answer to one of the receiver's requests
    kLateAnswer,  // late, an answer to the receiver's request: late at once,
                  // but it confirms a candidate just before it
  };

  // `late`: the receiver's window would drop the number as late;
  // `asked`: the receiver asked for this number itself; `highest_backed`:
  // see HighestBacked. Before the first number (`started` false) everything
  // is near.
  static Standing Classify(uint32_t number, uint32_t highest, bool started, bool late, bool asked,
                           bool highest_backed);

  // Whether the highest number is backed by the stream around it, given
  // which numbers up to it have arrived (bit i: the highest minus i): the
  // one just below it, or two of the 14 below that. Backed by two, the
  // highest is no lone stray just ahead of the real stream: of two strays
  // at most one can be among them, so a real datagram is, and the real
  // stream's next numbers then lie within the window. Answers to the
  // receiver's own requests that come too late (a server or a machine
  // holding them back while numbers go missing) are then late, never a new
  // numbering.
  static bool HighestBacked(uint32_t seen) {
    if ((seen & 0x2u) != 0) return true;
    uint32_t below = seen & 0xFFFCu;
    below &= below - 1;  // clears the lowest
    return below != 0;
  }

  enum class Step {
    kCarryOn,    // go on with the usual rules (a candidate may still be held)
    kHeld,       // now held as the candidate; nothing more to do
    kRepeat,     // the candidate's own number again (a copy): dropped, still held
    kConfirmed,  // the candidate's successor (far ahead as well for a candidate
                 // ahead; anywhere for one behind): hand over
                 // the held datagram first, then this one; numbering restarts
                 // from this
  };

  // A candidate that was let go without confirmation.
  struct Released {
    bool any = false;
    uint32_t number = 0;
    bool ahead = false;  // a jump ahead (else a number far behind)
  };

  // Offers the next data datagram with the standing Classify gave it. A held
  // candidate that this datagram neither confirms nor repeats is let go into
  // *released before this datagram's own step (a candidate far behind only
  // at the second such datagram); the caller reports it.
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
  uint32_t m_nPatience = 0;  // datagrams a candidate may still let pass
  uint32_t m_nHeldNumber = 0;
  uint32_t m_nHeldLength = 0;
  uint8_t m_heldBytes[kMaxDatagram] = {};
};

}  // namespace qvnet

#endif  // QVNT_PROTOCOL_NUMBER_PROBATION_H_
