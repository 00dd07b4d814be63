/*
 * Tests WriteLog, which turns a subcategory, summary, level and detail into one event for the
 * active logger. The first test asserts that no logger is active, and WriteLog must then do
 * nothing without failing. A RecordingLogger in scope makes LoggingActive true and collects the
 * events, which the other tests inspect for field mapping, the time text and the count under
 * concurrent calls.
 */
#include "util/logging/write_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "tests/support/recording_logger.h"

namespace qvutil {
namespace logimpl {
namespace {

TEST(WriteLog, WithoutLoggerDoesNothing) {
  ASSERT_FALSE(LoggingActive());
  WriteLog(L"C", L"F", 1, L"M");  // nothing to observe, and nothing may break
}

TEST(WriteLog, BuildsOneNetEventWithTheLocalTime) {
  qvtest::RecordingLogger logger;
  ASSERT_TRUE(LoggingActive());
  WriteLog(L"CConnection", L"Construct", 1, L"CConnection Construct");
  WriteLog(L"", L"", 12345, L"");
  const auto events = logger.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].m_strSubCategory, L"CConnection");
  EXPECT_EQ(events[0].m_strSummary, L"Construct");
  EXPECT_EQ(events[0].m_strDetail, L"CConnection Construct");
  EXPECT_EQ(events[0].m_nLevel, 1);
  // The category is not an argument of WriteLog; this call's event carries 2.
  EXPECT_EQ(events[0].m_nCategory, 2);
  // Only the shape is checked, since the exact clock reading is unknown.
  const std::wregex time_shape(L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
  EXPECT_TRUE(std::regex_match(events[0].m_strTime, time_shape));
  EXPECT_EQ(events[1].m_nLevel, 12345);  // any level travels unchanged
  EXPECT_TRUE(events[1].m_strDetail.empty());
}

TEST(WriteLog, CallsFromManyThreadsEachArriveOnce) {
  qvtest::RecordingLogger logger;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) WriteLog(L"T", std::to_wstring(t), 1, std::to_wstring(i));
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads times 100 calls: every call must give exactly one event, none lost or doubled.
  EXPECT_EQ(logger.Events().size(), 400u);
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
