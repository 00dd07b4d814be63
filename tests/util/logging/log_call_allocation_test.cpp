// A log call allocates nothing on the calling thread, with logging off and
// with the process's logger running.
#include <gtest/gtest.h>

#include <string>

#include "tests/util/threads/wait_util.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"

// Allocations made so far by operator new on the calling thread; the
// program's operator new, in counting_new.cpp, counts them.
long AllocationsOnThisThread();

namespace qvutil {
namespace {

class DiscardingWriter : public logimpl::ILogger {
 public:
  void Log(const logimpl::LogEvent&) override {}
  void Configure(const logimpl::LoggerConfig&) override {}
};

RefPtr<logimpl::ILogger> MakeDiscardingWriter(const std::wstring&) {
  return RefPtr<logimpl::ILogger>(new DiscardingWriter);
}

long AllocationsOfLogCalls(int calls) {
  const std::wstring className = L"CConnection";
  const std::wstring message =
      L"Retry 0 times connected to datagram server 16777343 : 5048 -- 127.0.0.1 : 47123";
  const long before = AllocationsOnThisThread();
  for (int i = 0; i < calls; ++i) {
    logimpl::WriteLog(className, L"UdpConnect", logimpl::kLogDebug, message);
    logimpl::WriteLog(L"CRecvProcess", L"Run", logimpl::kLogError, L"Receive thread end");
  }
  return AllocationsOnThisThread() - before;
}

TEST(LogCall, AllocatesNothingOnTheCallersThread) {
  EXPECT_EQ(AllocationsOfLogCalls(100), 0) << "logging off";

  testing::SetLogWriterFactory(&MakeDiscardingWriter);
  ASSERT_TRUE(StartLogger(L"QVNetTrans.dll"));
  AllocationsOfLogCalls(10);  // anything a first call sets up
  EXPECT_EQ(AllocationsOfLogCalls(1000), 0) << "logging on";
  StopLogger();
  testing::SetLogWriterFactory(nullptr);
}

}  // namespace
}  // namespace qvutil
