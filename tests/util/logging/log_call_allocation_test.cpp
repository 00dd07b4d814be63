// A log call allocates nothing on the calling thread, with logging off and
// with the process's logger running. Every operator new of this program is
// counted per thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "tests/util/threads/wait_util.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"

namespace {

thread_local long t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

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
  const long before = t_allocations;
  for (int i = 0; i < calls; ++i) {
    logimpl::WriteLog(className, L"UdpConnect", logimpl::kLogDebug, message);
    logimpl::WriteLog(L"CRecvProcess", L"Run", logimpl::kLogError, L"Receive thread end");
  }
  return t_allocations - before;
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
