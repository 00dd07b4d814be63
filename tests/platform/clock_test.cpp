/*
 * Tests the platform clocks. A value-parameterized suite runs each millisecond counter once: it
 * must never step back over 1000 readings and must show a 120 ms sleep as at least 100 ms. The
 * local time reader must give fields in calendar ranges whose values move within 30 ms.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qvplatform {
namespace {

// Pairs a clock reader with the name that the suite's test names are built from.
struct NamedClock {
  const char* name;
  uint32_t (*read)();
};

class MillisecondClock : public ::testing::TestWithParam<NamedClock> {};

TEST_P(MillisecondClock, NeverGoesBackAndFollowsASleep) {
  uint32_t (*const read)() = GetParam().read;
  const uint32_t start = read();
  uint32_t previous = start;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t now = read();
    // Differences are taken in 32 bits, so a wrap in between is no step back.
    EXPECT_LT(static_cast<uint32_t>(now - previous), 0x80000000u);
    previous = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // Unsigned 32-bit subtraction keeps the elapsed count right even if the counter wraps during the
  // sleep.
  const uint32_t elapsed = read() - start;
  // Windows tick clocks may count in steps of about 16 ms.
  EXPECT_GE(elapsed, 100u);
  // The upper bound catches a clock whose reading lands far from the sleep, such as one counting
  // in other units.
  EXPECT_LT(elapsed, 60000u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, MillisecondClock,
                         ::testing::Values(NamedClock{"TickCount", &TickCount},
                                           NamedClock{"MultimediaTime", &MultimediaTime}),
                         [](const ::testing::TestParamInfo<NamedClock>& info) {
                           return std::string(info.param.name);
                         });

TEST(LocalTime, FieldsAreInRange) {
  const LocalTime now = ReadLocalTime();
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.year, 2200);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
  EXPECT_GE(now.second, 0);
  // 60 leaves room for a leap second.
  EXPECT_LE(now.second, 60);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(LocalTime, MillisecondsMove) {
  // Two readings 30 ms apart differ, at the latest in their milliseconds.
  const LocalTime first = ReadLocalTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const LocalTime second = ReadLocalTime();
  EXPECT_TRUE(first.millisecond != second.millisecond || first.second != second.second);
}

}  // namespace
}  // namespace qvplatform
