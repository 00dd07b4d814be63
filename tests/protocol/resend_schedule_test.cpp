// The schedule of re-requests and the round trip estimate behind its
// adaptive interval, on a clock of the test's own.
#include "protocol/resend_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvnet {
namespace {

TEST(RoundTripEstimator, FollowsRfc6298AndStaysWithinItsBounds) {
  RoundTripEstimator rtt;
  EXPECT_EQ(rtt.IntervalMs(), RoundTripEstimator::kInitialIntervalMs);
  EXPECT_EQ(rtt.smoothed_ms(), 0u);
  rtt.Sample(40);  // SRTT 40, RTTVAR 20
  EXPECT_EQ(rtt.smoothed_ms(), 40u);
  EXPECT_EQ(rtt.IntervalMs(), 120u);
  rtt.Sample(48);  // RTTVAR 3/4*20 + 1/4*8 = 17, SRTT 7/8*40 + 1/8*48 = 41
  EXPECT_EQ(rtt.smoothed_ms(), 41u);
  EXPECT_EQ(rtt.IntervalMs(), 41u + 4 * 17);
  RoundTripEstimator fast;
  for (int i = 0; i < 50; ++i) fast.Sample(0);
  EXPECT_EQ(fast.IntervalMs(), RoundTripEstimator::kMinIntervalMs);
  RoundTripEstimator slow;
  slow.Sample(5000);
  EXPECT_EQ(slow.IntervalMs(), RoundTripEstimator::kMaxIntervalMs);
}

// RFC 6298, 5.5: a wait that ran out doubles the next ones, up to the
// ceiling, until a sample comes in.
TEST(RoundTripEstimator, BacksOffUntilTheNextSample) {
  RoundTripEstimator rtt;
  rtt.Sample(40);  // 120 ms
  rtt.BackOff();
  EXPECT_EQ(rtt.IntervalMs(), 240u);
  rtt.BackOff();
  EXPECT_EQ(rtt.IntervalMs(), 480u);
  for (int i = 0; i < 20; ++i) rtt.BackOff();
  EXPECT_EQ(rtt.IntervalMs(), RoundTripEstimator::kMaxIntervalMs);
  rtt.Sample(40);  // SRTT 40, RTTVAR 15
  EXPECT_EQ(rtt.IntervalMs(), 100u);
}

class ResendScheduleTest : public ::testing::Test {
 protected:
  std::vector<uint32_t> Due(uint32_t now, uint32_t highest, uint32_t* given_up = nullptr) {
    std::vector<uint32_t> asked;
    const uint32_t g = schedule_.RunDue(now, highest, policy_, &rtt_,
                                        [&](uint32_t number) { asked.push_back(number); });
    if (given_up != nullptr) *given_up = g;
    return asked;
  }

  ResendSchedule schedule_;
  RoundTripEstimator rtt_;
  ResendSchedule::Policy policy_;
};

TEST_F(ResendScheduleTest, OneAttemptIsNeverDue) {
  schedule_.Asked(5, 1000);
  EXPECT_EQ(schedule_.MsUntilDue(1000, policy_, rtt_), 0xFFFFFFFFu);
  EXPECT_TRUE(Due(5000, 6).empty());
  EXPECT_EQ(schedule_.Arrived(5, 1010, &rtt_), ResendSchedule::Arrival::kRecoveredFirst);
  EXPECT_EQ(rtt_.smoothed_ms(), 10u);
}

TEST_F(ResendScheduleTest, AsksAgainEachIntervalUpToTheAttempts) {
  policy_.attempts = 3;
  policy_.interval_ms = 50;
  schedule_.Asked(7, 100);
  EXPECT_EQ(schedule_.MsUntilDue(120, policy_, rtt_), 30u);
  EXPECT_TRUE(Due(149, 8).empty());
  EXPECT_EQ(Due(150, 8), std::vector<uint32_t>{7});
  EXPECT_TRUE(Due(199, 8).empty());
  EXPECT_EQ(Due(200, 8), std::vector<uint32_t>{7});
  EXPECT_TRUE(Due(5000, 8).empty());  // three requests in all
  EXPECT_EQ(schedule_.MsUntilDue(5000, policy_, rtt_), 0xFFFFFFFFu);
  // An answer to a repeated request gives no round trip sample.
  EXPECT_EQ(schedule_.Arrived(7, 5001, &rtt_), ResendSchedule::Arrival::kRecoveredLater);
  EXPECT_EQ(rtt_.smoothed_ms(), 0u);
  EXPECT_EQ(schedule_.Arrived(7, 5002, &rtt_), ResendSchedule::Arrival::kNotAsked);
  EXPECT_TRUE(schedule_.empty());
}

TEST_F(ResendScheduleTest, NumbersOutOfReachAreGivenUpNotAskedFor) {
  policy_.attempts = 16;
  policy_.interval_ms = 10;
  schedule_.Asked(4294967290u, 0);  // across the wrap
  schedule_.Asked(4294967291u, 0);
  uint32_t given_up = 0;
  EXPECT_EQ(Due(10, 10, &given_up), std::vector<uint32_t>{4294967291u});
  EXPECT_EQ(given_up, 1u);                       // 4294967290 is 16 below 10
  EXPECT_TRUE(schedule_.WasAsked(4294967290u));  // an answer still counts as ours
  EXPECT_FALSE(schedule_.WasAsked(4294967289u));
  // Room for a number kSlots further on gives up the one in its slot.
  EXPECT_EQ(schedule_.Asked(4294967291u + ResendSchedule::kSlots, 20), 1u);
  EXPECT_TRUE(schedule_.empty() == false);
  schedule_.Reset();
  EXPECT_TRUE(schedule_.empty());
  EXPECT_FALSE(schedule_.WasAsked(4294967290u));
}

// Adaptive waits double with each request made for a number; the first
// repeat of a round backs the estimator off once; an answer after a repeat
// gives no sample, an answer before one does and ends the back-off.
TEST_F(ResendScheduleTest, AdaptiveWaitsDoubleAndOnlyUnrepeatedAnswersAreSampled) {
  policy_.attempts = 4;
  rtt_.Sample(20);  // 60 ms
  schedule_.Asked(7, 0);
  schedule_.Asked(8, 0);
  EXPECT_TRUE(Due(59, 9).empty());
  EXPECT_EQ(Due(60, 9), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(rtt_.IntervalMs(), 120u);  // backed off once for the round
  // The second wait of a number: twice the (backed-off) interval.
  EXPECT_EQ(schedule_.MsUntilDue(60, policy_, rtt_), 240u);
  EXPECT_EQ(schedule_.Arrived(7, 100, &rtt_), ResendSchedule::Arrival::kRecoveredLater);
  EXPECT_EQ(rtt_.smoothed_ms(), 20u);  // ambiguous: not sampled
  schedule_.Asked(9, 200);
  EXPECT_EQ(schedule_.Arrived(9, 290, &rtt_), ResendSchedule::Arrival::kRecoveredFirst);
  EXPECT_EQ(rtt_.smoothed_ms(), 29u);  // 7/8 * 20 + 1/8 * 90
  EXPECT_EQ(rtt_.IntervalMs(), 129u);  // 29 + 4 * 25: the back-off is over
}

// A number asked for early may arrive as its first sending: no sample. An
// abandoned number is asked for no more and gives no budget back.
TEST_F(ResendScheduleTest, EarlyAnswersAreNotSampledAndAbandonedNumbersAreForgotten) {
  policy_.attempts = 4;
  policy_.interval_ms = 50;
  rtt_.Sample(20);
  schedule_.Asked(10, 0, /*early=*/true);
  EXPECT_TRUE(schedule_.Tracked(10));
  EXPECT_TRUE(schedule_.TrackedEarly(10));
  EXPECT_EQ(schedule_.Arrived(10, 5, &rtt_), ResendSchedule::Arrival::kRecoveredFirst);
  EXPECT_EQ(rtt_.smoothed_ms(), 20u);
  EXPECT_FALSE(schedule_.Tracked(10));

  schedule_.Asked(11, 0);
  schedule_.Asked(12, 0);
  EXPECT_TRUE(schedule_.Tracked(11));
  EXPECT_FALSE(schedule_.TrackedEarly(11));
  EXPECT_EQ(Due(50, 13), (std::vector<uint32_t>{11, 12}));
  std::vector<uint32_t> dropped;
  EXPECT_EQ(1u, schedule_.Abandon(
                    60, [](uint32_t number) { return number == 11; },
                    [&](uint32_t number, const ResendSchedule::Requests& requests) {
                      dropped.push_back(number);
                      EXPECT_EQ(requests.attempts, 2u);
                      EXPECT_EQ(requests.ms_since_first, 60u);
                    }));
  EXPECT_EQ(dropped, std::vector<uint32_t>{11});
  EXPECT_FALSE(schedule_.Tracked(11));
  EXPECT_TRUE(schedule_.WasAsked(11));  // a late answer is still recognised
  EXPECT_EQ(Due(100, 13), std::vector<uint32_t>{12});
  EXPECT_EQ(schedule_.budget(), ResendSchedule::kRepeatBudget - 3);
}

// Repeats for numbers that nothing answers stop when the budget is spent;
// an answered number gives back what it took.
TEST_F(ResendScheduleTest, RepeatsForUnansweredNumbersAreBudgeted) {
  policy_.attempts = 16;
  policy_.interval_ms = 10;
  for (uint32_t n = 1; n <= 15; ++n) schedule_.Asked(n, 0);
  size_t repeats = 0;
  for (uint32_t now = 10; now <= 1000; now += 10) repeats += Due(now, 16).size();
  EXPECT_EQ(repeats, ResendSchedule::kRepeatBudget);
  EXPECT_EQ(schedule_.MsUntilDue(1000, policy_, rtt_), 0xFFFFFFFFu);
  // Number 1 was asked for three times (twice from the budget): its answer
  // gives all three back, and the repeats go on.
  EXPECT_EQ(schedule_.Arrived(1, 1000, &rtt_), ResendSchedule::Arrival::kRecoveredLater);
  EXPECT_EQ(schedule_.budget(), 3u);
  EXPECT_EQ(Due(1010, 16).size(), 3u);
  schedule_.Reset();
  EXPECT_EQ(schedule_.budget(), ResendSchedule::kRepeatBudget);
}

// While the estimate stands (sampled since the last back-off), repeats keep
// one wait, so that all attempts fit while the number can be handed over.
TEST_F(ResendScheduleTest, ASettledEstimateKeepsOneWait) {
  policy_.attempts = 4;
  rtt_.Sample(20);  // 60 ms
  schedule_.Asked(7, 0);
  schedule_.Asked(3, 0);
  EXPECT_EQ(schedule_.Arrived(3, 20, &rtt_), ResendSchedule::Arrival::kRecoveredFirst);
  const uint32_t wait = rtt_.IntervalMs();
  EXPECT_EQ(Due(wait, 9), std::vector<uint32_t>{7});  // backs off: in doubt now
  schedule_.Asked(4, wait);
  EXPECT_EQ(schedule_.Arrived(4, wait + 20, &rtt_), ResendSchedule::Arrival::kRecoveredFirst);
  const uint32_t settled = rtt_.IntervalMs();  // settled again
  EXPECT_EQ(schedule_.MsUntilDue(wait + 20, policy_, rtt_), settled - 20);
}

}  // namespace
}  // namespace qvnet
