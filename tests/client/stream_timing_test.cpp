// The stream's pace as a receiver measures it: the frame interval and jitter
// from arrival ticks, and from them when a number is due and when the next
// one is overdue.
#include "client/stream_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvnet {
namespace {

// Feeds numbers 100, 101, ... arriving `steps` ms apart (one step per
// number), starting at `start`; returns the tick of the last arrival.
uint32_t Feed(StreamTiming* timing, const std::vector<uint32_t>& steps, uint32_t start = 5000) {
  uint32_t tick = start;
  uint32_t number = 100;
  timing->NewHighest(number, tick);
  for (const uint32_t step : steps) {
    tick += step;
    timing->NewHighest(++number, tick);
  }
  return tick;
}

std::vector<uint32_t> Repeat(const std::vector<uint32_t>& pattern, size_t times) {
  std::vector<uint32_t> all;
  for (size_t i = 0; i < times; ++i) all.insert(all.end(), pattern.begin(), pattern.end());
  return all;
}

TEST(StreamTimingTest, IntervalAndJitterFromArrivals) {
  struct Case {
    std::string name;
    std::vector<uint32_t> steps;
    double interval_ms, jitter_ms;  // expected, within 1 ms
  } cases[] = {
      {"steady 20 ms", Repeat({20}, 16), 20, 0},
      // GetTickCount's 15.6 ms steps under a 20 ms stream.
      {"coarse clock", Repeat({16, 15, 16, 31}, 4), 19.5, 5.6},
      {"jitter", Repeat({10, 30}, 8), 20, 10},
      // A speech pause of 2 s and a late burst do not move the pace.
      {"pause", Repeat({20}, 7), 20, 0},
      {"arrivals at a wrapping tick", Repeat({20}, 16), 20, 0},
  };
  cases[3].steps.push_back(2000);
  cases[3].steps.insert(cases[3].steps.end(), 8, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamTiming timing;
    Feed(&timing, c.steps, c.name == "arrivals at a wrapping tick" ? 0xFFFFFF00u : 5000);
    ASSERT_TRUE(timing.known());
    EXPECT_NEAR(timing.interval16() / 16.0, c.interval_ms, 1.0);
    EXPECT_NEAR(timing.jitter16() / 16.0, c.jitter_ms, 1.0);
  }
}

TEST(StreamTimingTest, UnknownUntilEnoughStepsOrWhenAllCameAtOnce) {
  StreamTiming timing;
  Feed(&timing, Repeat({20}, StreamTiming::kMinSamples - 1));
  EXPECT_FALSE(timing.known());
  EXPECT_EQ(timing.Overdue(0xFFFFFFFFu, 10), 0u);
  EXPECT_EQ(timing.MsUntilOverdue(0, 1), 0xFFFFFFFFu);
  EXPECT_FALSE(timing.Silent(0xFFFFFFFFu));

  StreamTiming burst;
  Feed(&burst, Repeat({0}, 16));
  EXPECT_FALSE(burst.known());

  // A jump is no step; a small gap counts per number.
  StreamTiming gaps;
  uint32_t tick = 1000;
  gaps.NewHighest(0, tick);
  for (uint32_t n = 2; n <= 40; n += 2) gaps.NewHighest(n, tick += 40);
  gaps.NewHighest(1000, tick += 40);
  ASSERT_TRUE(gaps.known());
  EXPECT_NEAR(gaps.interval16() / 16.0, 20, 1.0);
}

// After the latest arrival at T with a 20 ms pace and no jitter: the next
// number is due at T + 20 and overdue from T + 20, the one after from T + 40;
// from T + 80 the stream is silent and nothing is overdue.
TEST(StreamTimingTest, DueOverdueAndSilent) {
  StreamTiming timing;
  const uint32_t last = Feed(&timing, Repeat({20}, 12));  // numbers 100..112
  EXPECT_EQ(timing.DueTick(113), last + 20);
  EXPECT_EQ(timing.DueTick(110), last - 40);
  struct Case {
    uint32_t after_ms, overdue, ms_until_next;
  } cases[] = {
      {0, 0, 20}, {19, 0, 1}, {20, 1, 20}, {45, 2, 15}, {79, 3, 0xFFFFFFFFu}, {80, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_ms);
    EXPECT_EQ(timing.Overdue(last + c.after_ms, 15), c.overdue);
    EXPECT_EQ(timing.MsUntilOverdue(last + c.after_ms, c.overdue + 1), c.ms_until_next);
    EXPECT_EQ(timing.Silent(last + c.after_ms), c.after_ms >= 80);
  }
  EXPECT_EQ(timing.Overdue(last + 79, 2), 2u);  // the limit holds

  // Jitter moves the overdue point: twice the jitter later.
  StreamTiming jittery;
  const uint32_t end = Feed(&jittery, Repeat({10, 30}, 8));
  EXPECT_EQ(jittery.Overdue(end + 39, 15), 0u);
  EXPECT_EQ(jittery.Overdue(end + 41, 15), 1u);

  timing.Reset();
  EXPECT_FALSE(timing.known());
}

}  // namespace
}  // namespace qvnet
