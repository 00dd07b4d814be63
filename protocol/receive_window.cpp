/*
 * Sorts each received data number against the highest so far, keeping a bit mask of arrivals below
 * it and naming the skipped numbers to ask for.
 */
#include "protocol/receive_window.h"

namespace qvnet {

ReceiveWindow::Result ReceiveWindow::Accept(uint32_t number) {
  Result result;
  if (!started_) {
    started_ = true;
    first_ = number;
    highest_ = number;
    arrived_ = 1;
    result.verdict = Verdict::kFirst;
    return result;
  }
  const uint32_t ahead = number - highest_;
  if (ahead != 0 && ahead < 0x80000000u) {
    const uint32_t skipped = ahead - 1;
    result.verdict = skipped == 0 ? Verdict::kNext : Verdict::kAhead;
    result.skipped = skipped;
    result.ask_count = skipped < kAskLimit ? skipped : kAskLimit;
    result.ask_from = number - result.ask_count;
    // Example: highest 100, arrival 104 gives ahead 4, skipped 3, ask_from 101 and ask_count 3;
    // the mask shifts by 4, and jumps of 64 or more clear it to avoid an oversized shift.
    arrived_ = ahead >= 64 ? 1 : (arrived_ << ahead) | 1;
    highest_ = number;
    return result;
  }
  const uint32_t behind = highest_ - number;  // 0 to 2^31
  if (behind > kSize) {
    result.verdict = Verdict::kLate;
    return result;
  }
  const uint64_t bit = uint64_t{1} << behind;
  if ((arrived_ & bit) != 0) {
    result.verdict = Verdict::kDuplicate;
    return result;
  }
  arrived_ |= bit;
  // Below the first number only while the window still reaches back past it.
  const bool before_first = highest_ - first_ < kSize && first_ - number - 1 < kSize;
  result.verdict = before_first ? Verdict::kEarlier : Verdict::kFilled;
  return result;
}

}  // namespace qvnet
