// The numbers of the data datagrams the server has received from one client:
// which came in order, which are missing and should be asked for again,
// which are duplicates, and which come too late to be of use.
//
// The window is the 16 numbers below the highest one received: a number in it
// that has not arrived yet is still welcome; one below it is late. After a
// jump ahead, at most the 15 numbers just below the new highest are asked for:
// the sender's ring of its last 16 datagrams, the new one included, holds
// those and no older one, and every number asked for is still welcome when it
// comes. Numbers compare
// in 32-bit serial order, so the count may wrap.
//
// The window holds from the first number on: the 16 numbers below the first
// are welcome too (a client's first datagrams may come out of order), but
// they were never found missing, so they do not count as filled.
#ifndef QVNT_PROTOCOL_RECEIVE_WINDOW_H_
#define QVNT_PROTOCOL_RECEIVE_WINDOW_H_

#include <cstdint>

namespace qvnet {

class ReceiveWindow {
 public:
  static constexpr uint32_t kSize = 16;
  // How many missing numbers below a new highest are asked for.
  static constexpr uint32_t kAskLimit = kSize - 1;

  enum class Verdict {
    kFirst,      // the first number since the start or Reset
    kNext,       // the number after the highest
    kAhead,      // beyond the next: the numbers in between are missing
    kFilled,     // a missing number in the window arrived
    kEarlier,    // a number below the first, in the window: welcome, never missing
    kDuplicate,  // already received
    kLate,       // below the window
  };

  struct Result {
    Verdict verdict = Verdict::kFirst;
    // For kAhead: the missing numbers to ask for, ask_count of them from
    // ask_from upwards (ask_count <= kAskLimit; numbers further back are given
    // up).
    uint32_t ask_from = 0;
    uint32_t ask_count = 0;
    // For kAhead: all the numbers skipped, including those given up.
    uint32_t skipped = 0;
  };

  // Takes one received number and says what it is.
  Result Accept(uint32_t number);

  // Whether Accept would call `number` late (without taking it).
  bool Late(uint32_t number) const {
    if (!started_) return false;
    const uint32_t ahead = number - highest_;
    if (ahead != 0 && ahead < 0x80000000u) return false;
    return highest_ - number > kSize;
  }

  // Forgets everything: the next number is kFirst again.
  void Reset() { *this = ReceiveWindow(); }

  bool started() const { return started_; }
  uint32_t highest() const { return highest_; }
  // Whether the number just below the highest has arrived.
  bool highest_backed() const { return (arrived_ & 2) != 0; }

 private:
  bool started_ = false;
  uint32_t first_ = 0;
  uint32_t highest_ = 0;
  // Bit k set: the number highest_ - k has arrived (k <= kSize).
  uint64_t arrived_ = 0;
};

}  // namespace qvnet

#endif  // QVNT_PROTOCOL_RECEIVE_WINDOW_H_
