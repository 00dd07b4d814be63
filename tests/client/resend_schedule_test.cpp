// The schedule of re-requests and the round trip estimate behind its
// adaptive interval, on a clock of the test's own.
#include "client/resend_schedule.h"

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

class ResendScheduleTest : public ::testing::Test {
 protected:
  std::vector<uint32_t> Due(uint32_t now, uint32_t highest, uint32_t* given_up = nullptr) {
    std::vector<uint32_t> asked;
    const uint32_t g = schedule_.RunDue(now, highest, policy_, rtt_,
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

}  // namespace
}  // namespace qvnet
