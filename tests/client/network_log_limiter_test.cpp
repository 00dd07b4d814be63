// The rate limit of network-caused records, on a clock the test drives.
#include "client/network_log_limiter.h"

#include <gtest/gtest.h>

namespace qvtest {
namespace {

using qvnet::NetworkLogLimiter;
using qvnet::NetworkRecord;

TEST(NetworkLogLimiter, TenPerSecondThenOneSummary) {
  NetworkLogLimiter limiter;
  uint32_t suppressed = 0;
  int admitted = 0;
  // 1000 records within one second, starting near the clock's wrap.
  const uint32_t start = 0xFFFFFF00u;
  for (uint32_t i = 0; i < 1000; ++i) {
    if (limiter.Admit(NetworkRecord::kUnknownKind, start + i / 2, &suppressed)) ++admitted;
    EXPECT_EQ(suppressed, 0u);
  }
  EXPECT_EQ(admitted, 10);
  EXPECT_TRUE(limiter.AnySuppressed());
  // Another message has a window of its own.
  EXPECT_TRUE(limiter.Admit(NetworkRecord::kBadLength, start + 600, &suppressed));
  // Not yet a second: nothing to report.
  EXPECT_EQ(limiter.TakeSuppressed(NetworkRecord::kUnknownKind, start + 999), 0u);
  // The next record after the window reports the suppressed ones first.
  EXPECT_TRUE(limiter.Admit(NetworkRecord::kUnknownKind, start + 1000, &suppressed));
  EXPECT_EQ(suppressed, 990u);
  EXPECT_FALSE(limiter.AnySuppressed());
}

TEST(NetworkLogLimiter, QuietRecordsAreReportedOnceTheWindowHasPassed) {
  NetworkLogLimiter limiter;
  uint32_t suppressed = 0;
  for (int i = 0; i < 15; ++i) limiter.Admit(NetworkRecord::kForeignSender, 100, &suppressed);
  EXPECT_EQ(limiter.TakeSuppressed(NetworkRecord::kForeignSender, 1099), 0u);
  EXPECT_EQ(limiter.TakeSuppressed(NetworkRecord::kForeignSender, 1100), 5u);
  EXPECT_EQ(limiter.TakeSuppressed(NetworkRecord::kForeignSender, 5000), 0u);
  EXPECT_FALSE(limiter.AnySuppressed());
  // A new burst gets its ten again, and nothing is reported twice.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(limiter.Admit(NetworkRecord::kForeignSender, 6000, &suppressed));
    EXPECT_EQ(suppressed, 0u);
  }
  EXPECT_FALSE(limiter.Admit(NetworkRecord::kForeignSender, 6000, &suppressed));
}

}  // namespace
}  // namespace qvtest
