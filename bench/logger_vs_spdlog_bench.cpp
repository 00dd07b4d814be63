// This library's logger against spdlog's asynchronous logger, side by side:
//   - the log call's CPU time on the calling thread, and its heap
//     allocations, with 1 and 4 threads calling at once;
//   - records per second into the log file with 1 and 4 producers offering
//     200 000 records as fast as they can, with the records dropped (this
//     logger drops what does not fit its queue; spdlog blocks its producers)
//     and the peak memory (bytes held through operator new, and this
//     logger's queue, which is mapped by itself) while they are queued.
// spdlog is set up as a user who wants the same file would set it up: a
// queue of 8192 records that blocks on overflow, one worker, a basic file
// sink flushed after every record, and a pattern giving the same five-line
// record (in UTF-8; this logger's files are UTF-16).
//
// This logger copies every record to standard output; while it runs,
// standard output goes to /dev/null, so that the echo costs what it costs
// with nobody reading and the benchmark's own report stays readable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/counting_new.h"
#include "util/logging/dropped_records.h"
#include "util/logging/logger_imps.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"

namespace {

namespace fs = std::filesystem;

// The record both loggers write, as the transport writes it after connecting.
const std::wstring kClass = L"CConnection";
const std::wstring kFunction = L"UdpConnect";
const std::wstring kMessage =
    L"Retry 0 times connected to datagram server 16777343 : 5048 -- 127.0.0.1 : 47123";
const std::string kClassNarrow = "CConnection";
const std::string kFunctionNarrow = "UdpConnect";
const std::string kMessageNarrow =
    "Retry 0 times connected to datagram server 16777343 : 5048 -- 127.0.0.1 : 47123";
const std::wstring kSentinel = L"end of the benchmark run";

constexpr int kOffered = 200000;
constexpr int kBatch = 500;  // log calls per thread between two drains

int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sends standard output to /dev/null for the life of the object.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// A fresh folder below the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> serial{0};
    path_ = fs::temp_directory_path() /
            ("qvnt_bench_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TailHolds(const fs::path& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > 8192 ? size - 8192 : 0;
  in.seekg(from);
  std::string tail(static_cast<size_t>(size - from), '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  return tail.find(bytes) != std::string::npos;
}

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// ---- the two contenders, behind one face -------------------------------

// This library's logger, configured by a log.ini that puts its run folder
// into a scratch folder.
class OurLogger {
 public:
  static constexpr const char* kName = "QVNetTrans";

  OurLogger() {
    std::ofstream ini(folder_.path() / "log.ini", std::ios::binary);
    ini << "Folder=" << folder_.path().string() << "\r\n";
    ini.close();
    g_iniPath = (folder_.path() / "log.ini").wstring();
    qvutil::testing::SetLogWriterFactory(&MakeWriter);
    qvutil::StartLogger(L"bench");
    logger_ = dynamic_cast<qvutil::CThreadLogger*>(g_pThreadLogger.load());
  }
  ~OurLogger() {
    qvutil::StopLogger();
    qvutil::testing::SetLogWriterFactory(nullptr);
  }

  void Log() { qvutil::logimpl::WriteLog(kClass, kFunction, qvutil::logimpl::kLogDebug, kMessage); }
  void WaitUntilTaken() {
    while (!logger_->QueueEmpty()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  uint32_t Dropped() const { return qvutil::logimpl::DroppedRecordCount(); }
  // Logs the sentinel, again while the queue has no room for it.
  void LogSentinel() {
    for (;;) {
      const uint32_t before = Dropped();
      qvutil::logimpl::WriteLog(kClass, kFunction, qvutil::logimpl::kLogDebug, kSentinel);
      if (Dropped() == before) return;
      ++sentinelDrops_;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  uint32_t SentinelDrops() const { return sentinelDrops_; }
  fs::path File() const {
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (entry.path().filename() == "QVLogicNet.log") return entry.path();
    }
    return fs::path();
  }
  std::string Encode(const std::string& ascii) const { return Utf16(ascii); }
  // Memory held outside operator new: the queue's ring, mapped by itself.
  static long MappedBytes() { return qvutil::logimpl::CLogQueue::kCapacityBytes; }

 private:
  static qvutil::RefPtr<qvutil::logimpl::ILogger> MakeWriter(const std::wstring& name) {
    return qvutil::RefPtr<qvutil::logimpl::ILogger>(
        new qvutil::logimpl::CLoggerImps(name, g_iniPath));
  }
  static std::wstring g_iniPath;

  ScratchFolder folder_;
  QuietStandardOutput quiet_;
  qvutil::CThreadLogger* logger_ = nullptr;
  uint32_t sentinelDrops_ = 0;
};
std::wstring OurLogger::g_iniPath;

// spdlog's asynchronous logger writing the same record.
class Spdlog {
 public:
  static constexpr const char* kName = "spdlog";

  Spdlog() {
    pool_ = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder_.path() / "net.log").string());
    logger_ = std::make_shared<spdlog::async_logger>(kClassNarrow, sink, pool_,
                                                     spdlog::async_overflow_policy::block);
    logger_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "<Record pid=\"%t\" time=\"%Y-%m-%d %H:%M:%S.%e\" Loglevel=\"Debug\" "
        "Category=\"Net.%n\">\r\n    <Summary>%v</Detail>\r\n</Record>",
        spdlog::pattern_time_type::local, "\r\n\r\n"));
    logger_->set_level(spdlog::level::trace);
    logger_->flush_on(spdlog::level::trace);
  }
  ~Spdlog() {
    logger_.reset();
    pool_.reset();  // joins the worker after it has written the queue
  }

  void Log() { logger_->debug("{}</Summary>\r\n    <Detail>{}", kFunctionNarrow, kMessageNarrow); }
  void WaitUntilTaken() {
    while (pool_->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  uint32_t Dropped() const { return 0; }  // blocks instead
  void LogSentinel() {
    logger_->debug("{}</Summary>\r\n    <Detail>{}", kFunctionNarrow, "end of the benchmark run");
  }
  uint32_t SentinelDrops() const { return 0; }
  fs::path File() const { return folder_.path() / "net.log"; }
  std::string Encode(const std::string& ascii) const { return ascii; }
  static long MappedBytes() { return 0; }

 private:
  ScratchFolder folder_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> logger_;
};

// A barrier for the benchmark's own threads.
class Barrier {
 public:
  void Reset(int parties) {
    parties_ = parties;
    waiting_ = 0;
  }
  void Wait() {
    const int generation = generation_.load();
    if (waiting_.fetch_add(1) + 1 == parties_) {
      waiting_ = 0;
      generation_.fetch_add(1);
      return;
    }
    while (generation_.load() == generation) std::this_thread::yield();
  }

 private:
  int parties_ = 1;
  std::atomic<int> waiting_{0};
  std::atomic<int> generation_{0};
};

// ---- the log call on the calling thread ---------------------------------

// Each iteration is a batch of log calls on every thread; between batches,
// with the clocks stopped, the worker empties the queue, so that every call
// is queued (neither logger drops nor blocks) and the figure is the cost of
// a queued call.
template <class Logger>
void BM_LogCall(benchmark::State& state) {
  static Logger* logger = nullptr;
  static Barrier barrier;
  if (state.thread_index() == 0) {
    logger = new Logger();
    barrier.Reset(state.threads());
  }
  int64_t cpuNs = 0;
  long allocations = 0;
  long calls = 0;
  for (auto _ : state) {
    const long allocationsBefore = AllocationsOnThisThread();
    const int64_t cpuBefore = ThreadCpuNs();
    for (int i = 0; i < kBatch; ++i) logger->Log();
    cpuNs += ThreadCpuNs() - cpuBefore;
    allocations += AllocationsOnThisThread() - allocationsBefore;
    calls += kBatch;
    state.PauseTiming();
    barrier.Wait();
    if (state.thread_index() == 0) logger->WaitUntilTaken();
    barrier.Wait();
    state.ResumeTiming();
  }
  using benchmark::Counter;
  state.counters["cpu_ns_per_call"] =
      Counter(static_cast<double>(cpuNs) / static_cast<double>(calls), Counter::kAvgThreads);
  state.counters["allocs_per_call"] =
      Counter(static_cast<double>(allocations) / static_cast<double>(calls), Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    delete logger;
    logger = nullptr;
  }
}
BENCHMARK_TEMPLATE(BM_LogCall, OurLogger)
    ->Name("LogCall/ours")
    ->Iterations(200)
    ->Threads(1)
    ->Threads(4);
BENCHMARK_TEMPLATE(BM_LogCall, Spdlog)
    ->Name("LogCall/spdlog")
    ->Iterations(200)
    ->Threads(1)
    ->Threads(4);

// ---- records per second into the file ------------------------------------

// The producers offer kOffered records as fast as they can; the clock stops
// when the file holds the sentinel logged after them, so every record that
// was not dropped is in the file. Records are counted in the file afterwards.
template <class Logger>
void BM_RecordsToFile(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const long heapBefore = LiveHeapBytes();
    ResetPeakHeapBytes();
    double seconds = 0;
    size_t written = 0;
    uint32_t dropped = 0;
    long peakBytes = 0;
    {
      Logger logger;
      const uint32_t droppedBefore = logger.Dropped();
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> threads;
      for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&logger, producers] {
          for (int i = 0; i < kOffered / producers; ++i) logger.Log();
        });
      }
      for (auto& thread : threads) thread.join();
      dropped = logger.Dropped() - droppedBefore;
      logger.LogSentinel();
      const std::string sentinel = logger.Encode("end of the benchmark run");
      const fs::path file = logger.File();
      while (!TailHolds(file.empty() ? logger.File() : file, sentinel)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      peakBytes = PeakHeapBytes() - heapBefore + Logger::MappedBytes();
      dropped -= logger.SentinelDrops();

      const std::string bytes = FileBytes(logger.File());
      written = Count(bytes, logger.Encode("</Record>")) - 1 -
                Count(bytes, logger.Encode("Loglevel=\"Warning\""));
    }
    state.SetIterationTime(seconds);
    state.counters["records_per_s"] = static_cast<double>(written) / seconds;
    state.counters["written"] = static_cast<double>(written);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["peak_MB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
  }
}
BENCHMARK_TEMPLATE(BM_RecordsToFile, OurLogger)
    ->Name("RecordsToFile/ours")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RecordsToFile, Spdlog)
    ->Name("RecordsToFile/spdlog")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
