// A host program for the logger's fault tests: it switches logging on the
// way a client object does (log.ini beside this program), logs a number of
// records, lingers, and stops the logger, timing the stop.
//
// Usage: logger_fault_host RECORDS LINGER_MS [close-stdout] [file-limit=BYTES]
//                          [spread-ms=MS] [restore-after=MS]
//   LINGER_MS          the longest wait, after logging, for the worker to take
//                      every record (0: stop at once);
//   close-stdout       closes standard output before logging starts;
//   file-limit=BYTES   limits the size of files the process writes (a full
//                      disk: writes beyond it fail with EFBIG, its signal
//                      ignored), POSIX only;
//   spread-ms=MS       logs the records evenly over MS milliseconds;
//   restore-after=MS   lifts the file size limit MS milliseconds after the
//                      first record (the disk has room again).
// Reports on standard error, one line:
//   started=0|1 stop_ms=N dropped=N echoes_dropped=N
// Exit code 0 when it ran to its end, 2 for a bad command line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/logging_switch.h"
#include "util/logging/appenders.h"
#include "util/logging/dropped_records.h"
#include "util/logging/logger_imps.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using qvutil::RefPtr;
using qvutil::logimpl::CFileAppender;
using qvutil::logimpl::CLoggerImps;
using qvutil::logimpl::ILogger;
using qvutil::logimpl::LogEvent;
using qvutil::logimpl::LoggerConfig;

uint64_t g_nEchoesDropped = 0;
std::atomic<int> g_nTaken{0};  // records the worker has handed to the writer

// The real file writer, with its count of left-out console copies kept when it is destroyed (on
// the worker thread, before the stop returns).
class CountingWriter : public ILogger {
 public:
  explicit CountingWriter(const std::wstring& name) : m_inner(new CLoggerImps(name)) {}
  ~CountingWriter() override {
    for (const RefPtr<qvutil::logimpl::IAppender>& appender : m_inner->appenders()) {
      if (auto* file = dynamic_cast<CFileAppender*>(appender.get())) {
        g_nEchoesDropped += file->DroppedEchoes();
      }
    }
  }
  void Log(const LogEvent& event) override {
    m_inner->Log(event);
    if (event.m_strSummary == L"Run") g_nTaken.fetch_add(1);
  }
  void Flush() override { m_inner->Flush(); }
  void Configure(const LoggerConfig& settings) override { m_inner->Configure(settings); }

 private:
  RefPtr<CLoggerImps> m_inner;
};

RefPtr<ILogger> MakeCountingWriter(const std::wstring& name) {
  return RefPtr<ILogger>(new CountingWriter(name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int records = std::atoi(argv[1]);
  const int linger_ms = std::atoi(argv[2]);
  bool close_stdout = false;
  long long file_limit = -1;
  int spread_ms = 0;
  int restore_after_ms = -1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "close-stdout") == 0) {
      close_stdout = true;
    } else if (std::strncmp(argv[i], "file-limit=", 11) == 0) {
      file_limit = std::atoll(argv[i] + 11);
    } else if (std::strncmp(argv[i], "spread-ms=", 10) == 0) {
      spread_ms = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "restore-after=", 14) == 0) {
      restore_after_ms = std::atoi(argv[i] + 14);
    } else {
      return 2;
    }
  }
#ifndef _WIN32
  if (close_stdout) close(1);
  if (file_limit >= 0) {
    // SIGXFSZ keeps its default action (ending the process): the logger's
    // writes must not raise it.
    rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(file_limit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  }
#else
  if (close_stdout || file_limit >= 0 || restore_after_ms >= 0) return 2;
#endif

  qvutil::testing::SetLogWriterFactory(&MakeCountingWriter);
  const uint32_t dropped_before = qvutil::logimpl::DroppedRecordCount();
  const bool started = qvnet::StartLoggingIfAsked() && qvutil::logimpl::LoggingActive();
  // Records of some length, so that a few hundred fill a pipe.
  const std::wstring padding(300, L'x');
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < records; ++i) {
    if (spread_ms > 0) {
      std::this_thread::sleep_until(first + std::chrono::milliseconds(
                                                static_cast<long long>(spread_ms) * i / records));
    }
#ifndef _WIN32
    if (restore_after_ms >= 0 &&
        std::chrono::steady_clock::now() - first >= std::chrono::milliseconds(restore_after_ms)) {
      rlimit limit = {};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_FSIZE, &limit);
      restore_after_ms = -1;
    }
#endif
    qvutil::logimpl::WriteLog(L"CFaultHost", L"Run", 2, L"record " + std::to_wstring(i) + padding);
  }
  // A slow machine (or a sanitizer) may need long; a fast one stops early.
  const auto linger_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
  while (g_nTaken.load() < records && std::chrono::steady_clock::now() < linger_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const auto before = std::chrono::steady_clock::now();
  qvnet::StopLogging();
  const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - before)
                           .count();
  std::fprintf(
      stderr, "started=%d stop_ms=%lld dropped=%llu echoes_dropped=%llu\n", started ? 1 : 0,
      static_cast<long long>(stop_ms),
      static_cast<unsigned long long>(qvutil::logimpl::DroppedRecordCount() - dropped_before),
      static_cast<unsigned long long>(g_nEchoesDropped));
  return 0;
}
