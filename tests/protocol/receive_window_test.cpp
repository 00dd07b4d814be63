/*
 * Drives a fresh ReceiveWindow through scripted sequences of arrivals and checks the verdict for
 * each sequence number. For numbers that jump ahead it also checks the re-request range and the
 * skipped count. Each case starts from a new window, so a verdict depends only on the earlier
 * arrivals of that case. A second test checks that Reset returns the window to its unstarted
 * state.
 */
#include "protocol/receive_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvtest {
namespace {

using Verdict = qvnet::ReceiveWindow::Verdict;

// One expected outcome; ask_from, ask_count and skipped are checked only when the verdict is
// kAhead, and otherwise ask_count must be zero.
struct Arrival {
  uint32_t number;
  Verdict verdict;
  uint32_t ask_from = 0;
  uint32_t ask_count = 0;
  uint32_t skipped = 0;
};

struct Case {
  const char* name;
  std::vector<Arrival> arrivals;
};

TEST(ReceiveWindowTest, ClassifiesEachArrival) {
  // Worked case: after 10, an arrival of 100 leaves 11..99 missing, so skipped is 89, but only the
  // newest 15, 85..99, are asked for. 84 is still within 16 of 100 and fills, while 83 is late.
  // Likewise 0 then 17 misses 16 numbers and asks for 2..16, and 1 still fills.
  const Case cases[] = {
      {"in order", {{0, Verdict::kFirst}, {1, Verdict::kNext}, {2, Verdict::kNext}}},
      {"any first number", {{700, Verdict::kFirst}, {701, Verdict::kNext}}},
      {"a gap, then it fills",
       {{1, Verdict::kFirst},
        {5, Verdict::kAhead, 2, 3, 3},
        {3, Verdict::kFilled},
        {3, Verdict::kDuplicate},
        {2, Verdict::kFilled},
        {4, Verdict::kFilled},
        {6, Verdict::kNext}}},
      {"the highest again", {{9, Verdict::kFirst}, {9, Verdict::kDuplicate}}},
      {"a jump beyond the window asks for the 15 the sender still holds",
       {{10, Verdict::kFirst},
        {100, Verdict::kAhead, 85, 15, 89},
        {84, Verdict::kFilled},
        {83, Verdict::kLate},
        {10, Verdict::kLate}}},
      {"exactly 16 missing: the oldest is not asked for, but welcome",
       {{0, Verdict::kFirst}, {17, Verdict::kAhead, 2, 15, 16}, {1, Verdict::kFilled}}},
      {"16 below the highest is welcome, 17 below is late",
       {{50, Verdict::kFirst},
        {51, Verdict::kNext},
        {66, Verdict::kAhead, 52, 14, 14},
        {50, Verdict::kDuplicate},
        {49, Verdict::kLate}}},
      {"across the 32-bit wrap",
       {{0xFFFFFFFEu, Verdict::kFirst},
        {0xFFFFFFFFu, Verdict::kNext},
        {2, Verdict::kAhead, 0, 2, 2},
        {0, Verdict::kFilled},
        {0xFFFFFFFFu, Verdict::kDuplicate},
        {0xFFFFFFF0u, Verdict::kLate}}},
      {"half the number space behind counts as late",
       {{0x80000000u, Verdict::kFirst}, {0, Verdict::kLate}}},
      {"numbers just below the first are welcome but were never missing",
       {{20, Verdict::kFirst},
        {19, Verdict::kEarlier},
        {19, Verdict::kDuplicate},
        {4, Verdict::kEarlier},
        {3, Verdict::kLate},
        {22, Verdict::kAhead, 21, 1, 1},
        {21, Verdict::kFilled},
        {10, Verdict::kEarlier}}},
      {"below the first across the 32-bit wrap",
       {{0, Verdict::kFirst}, {0xFFFFFFFFu, Verdict::kEarlier}, {0xFFFFFFF0u, Verdict::kEarlier}}},
      {"once the window has moved past the first, a gap fills as usual",
       {{5, Verdict::kFirst},
        {30, Verdict::kAhead, 15, 15, 24},
        {14, Verdict::kFilled},
        {13, Verdict::kLate}}},
      {"a jump of 64 or more forgets the old arrivals",
       {{0, Verdict::kFirst},
        {1, Verdict::kNext},
        {200, Verdict::kAhead, 185, 15, 198},
        {199, Verdict::kFilled},
        {200, Verdict::kDuplicate}}},
  };
  for (const Case& c : cases) {
    // Nested traces name the case and the arriving number in any failure message.
    SCOPED_TRACE(c.name);
    // A new window for each case keeps the cases independent.
    qvnet::ReceiveWindow window;
    for (const Arrival& a : c.arrivals) {
      SCOPED_TRACE(a.number);
      const qvnet::ReceiveWindow::Result result = window.Accept(a.number);
      EXPECT_EQ(result.verdict, a.verdict);
      if (a.verdict == Verdict::kAhead) {
        EXPECT_EQ(result.ask_from, a.ask_from);
        EXPECT_EQ(result.ask_count, a.ask_count);
        EXPECT_EQ(result.skipped, a.skipped);
      } else {
        // A verdict other than kAhead must not ask for anything.
        EXPECT_EQ(result.ask_count, 0u);
      }
    }
  }
}

TEST(ReceiveWindowTest, ResetStartsAfresh) {
  qvnet::ReceiveWindow window;
  window.Accept(500);
  window.Accept(501);
  EXPECT_EQ(window.highest(), 501u);
  // After Reset the next arrival is kFirst again, even though 0 is far behind 501.
  window.Reset();
  EXPECT_FALSE(window.started());
  EXPECT_EQ(window.Accept(0).verdict, Verdict::kFirst);
  EXPECT_EQ(window.Accept(1).verdict, Verdict::kNext);
}

}  // namespace
}  // namespace qvtest
