#include "protocol/number_probation.h"

#include <cstring>

namespace qvnet {

NumberProbation::Standing NumberProbation::Classify(uint32_t number, uint32_t highest, bool started,
                                                    bool late, bool asked, bool highest_backed) {
  if (!started) return Standing::kNear;
  const uint32_t ahead = number - highest;
  if (ahead != 0 && ahead < 0x80000000u && ahead > kMaxSequenceJump) return Standing::kFarAhead;
  if (!late) return Standing::kNear;
  return asked && highest_backed ? Standing::kLateAnswer : Standing::kFarBehind;
}

NumberProbation::Step NumberProbation::Offer(uint32_t number, Standing standing,
                                             const uint8_t* datagram, uint32_t length,
                                             Released* released) {
  *released = Released();
  if (m_bHeld) {
    if (number == m_nHeldNumber) return Step::kRepeat;
    // A successor that fits the present numbering shows that a candidate
    // ahead was stray, not the start of a new numbering. A candidate behind
    // is confirmed by its successor wherever that lies: one exactly 16 below
    // the highest has its successor within the window.
    if (number == m_nHeldNumber + 1 && (standing != Standing::kNear || !m_bHeldAhead)) {
      m_bHeld = false;
      return Step::kConfirmed;
    }
    if (standing == Standing::kNear && m_nPatience > 0) {
      --m_nPatience;
      return Step::kCarryOn;
    }
    m_bHeld = false;
    released->any = true;
    released->number = m_nHeldNumber;
    released->ahead = m_bHeldAhead;
  }
  if (standing == Standing::kNear || standing == Standing::kLateAnswer) return Step::kCarryOn;
  m_bHeld = true;
  m_bHeldAhead = standing == Standing::kFarAhead;
  // A stray pair just ahead can put one datagram between a real number far
  // behind and its successor; a jump ahead has no such excuse.
  m_nPatience = m_bHeldAhead ? 0 : 1;
  m_nHeldNumber = number;
  m_nHeldLength = length <= kMaxDatagram ? length : kMaxDatagram;
  std::memcpy(m_heldBytes, datagram, m_nHeldLength);
  return Step::kHeld;
}

}  // namespace qvnet
