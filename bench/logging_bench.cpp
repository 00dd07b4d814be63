// What a log call costs the calling thread: nothing to speak of while
// logging is off, one event copied into the queue while it is on. Formatting
// a record is the worker's cost per record.
#include <benchmark/benchmark.h>

#include <sstream>

#include "util/logging/layout.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"

namespace {

using qvutil::logimpl::LogEvent;

// No logger is started in this benchmark, so each iteration measures WriteLog with logging off. A
// fresh set of strings is built once, outside the loop.
void BM_WriteLogWhileOff(benchmark::State& state) {
  const std::wstring className = L"CConnection";
  const std::wstring function = L"Run";
  const std::wstring message = L"Receive thread end";
  for (auto _ : state) qvutil::logimpl::WriteLog(className, function, 8, message);
}
BENCHMARK(BM_WriteLogWhileOff);

// This writer drops every event and ignores any configuration, so the worker does no file work and
// the benchmark sees only the enqueue path.
class DiscardingWriter : public qvutil::logimpl::ILogger {
 public:
  void Log(const LogEvent&) override {}
  void Configure(const qvutil::logimpl::LoggerConfig&) override {}
};

// Has the signature SetLogWriterFactory expects. It ignores the name and returns a new writer
// wrapped in a RefPtr.
qvutil::RefPtr<qvutil::logimpl::ILogger> MakeDiscardingWriter(const std::wstring&) {
  return qvutil::RefPtr<qvutil::logimpl::ILogger>(new DiscardingWriter);
}

// The factory is installed before StartLogger so that the started logger writes through the
// discarding writer. After the loop, StopLogger runs before the factory is cleared with nullptr.
void BM_WriteLogQueued(benchmark::State& state) {
  qvutil::testing::SetLogWriterFactory(&MakeDiscardingWriter);
  qvutil::StartLogger(L"bench");
  const std::wstring className = L"CConnection";
  const std::wstring function = L"UdpConnect";
  const std::wstring message =
      L"Retry 0 times connected to datagram server 16777343 : 5048 -- 127.0.0.1 : 47123";
  for (auto _ : state) qvutil::logimpl::WriteLog(className, function, 1, message);
  qvutil::StopLogger();
  qvutil::testing::SetLogWriterFactory(nullptr);
}
BENCHMARK(BM_WriteLogQueued);

// The event's fields are fixed, so every iteration formats the identical record. A new stream per
// iteration means the timing includes building the stream, and DoNotOptimize on str() keeps the
// formatted text from being optimized away.
void BM_FormatRecord(benchmark::State& state) {
  LogEvent event;
  event.m_strTime = L"2024-03-05 14:07:09.042";
  event.m_nLevel = 1;
  event.m_nCategory = 2;
  event.m_strSubCategory = L"CConnection";
  event.m_strSummary = L"Construct";
  event.m_strDetail = L"CConnection Construct";
  qvutil::logimpl::CSimpleLayout layout;
  for (auto _ : state) {
    std::wostringstream stream;
    layout.Format(stream, event);
    benchmark::DoNotOptimize(stream.str());
  }
}
BENCHMARK(BM_FormatRecord);

}  // namespace
