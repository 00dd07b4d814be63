#include "util/logging/thread_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "platform/thread.h"
#include "tests/util/threads/wait_util.h"
#include "util/logging/dropped_records.h"
#include "util/logging/write_log.h"

namespace qvutil {
namespace {

using logimpl::LogEvent;

// A writer that records what the worker hands it, notes whether two writes
// ever overlap, and can hold every write until the test lets it go.
struct WriterProbe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LogEvent> written;
  int made = 0;
  int destroyed = 0;
  std::thread::id madeOn;
  std::thread::id destroyedOn;
  bool holdWrites = false;
  bool writing = false;
  bool overlapped = false;

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    written.clear();
    made = destroyed = 0;
    holdWrites = writing = overlapped = false;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    holdWrites = false;
    changed.notify_all();
  }
  size_t WrittenCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return written.size();
  }
  int Destroyed() {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed;
  }
};

WriterProbe g_probe;

class ProbeWriter : public logimpl::ILogger {
 public:
  ProbeWriter() {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    ++g_probe.made;
    g_probe.madeOn = std::this_thread::get_id();
  }
  ~ProbeWriter() override {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    ++g_probe.destroyed;
    g_probe.destroyedOn = std::this_thread::get_id();
  }
  void Log(const LogEvent& event) override {
    std::unique_lock<std::mutex> lock(g_probe.mutex);
    if (g_probe.writing) g_probe.overlapped = true;
    g_probe.writing = true;
    g_probe.written.push_back(event);
    g_probe.changed.notify_all();
    g_probe.changed.wait(lock, [] { return !g_probe.holdWrites; });
    g_probe.writing = false;
  }
  void Configure(const logimpl::LoggerConfig&) override {}
};

RefPtr<logimpl::ILogger> MakeProbeWriter(const std::wstring&) {
  return RefPtr<logimpl::ILogger>(new ProbeWriter);
}

LogEvent Event(int producer, int index) {
  LogEvent event;
  event.m_nLevel = producer;
  event.m_strDetail = std::to_wstring(index);
  return event;
}

class ThreadLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_probe.Reset(); }
  void TearDown() override { g_probe.Release(); }
};

TEST_F(ThreadLoggerTest, WritesEveryEventOneAtATimeInEachProducersOrder) {
  CThreadLogger logger(L"QVNetTrans.dll", &MakeProbeWriter);
  constexpr int kProducers = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&logger, p] {
      for (int i = 0; i < kEach; ++i) logger.Log(Event(p, i));
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == kProducers * kEach; }));

  std::lock_guard<std::mutex> lock(g_probe.mutex);
  EXPECT_FALSE(g_probe.overlapped);
  std::map<int, int> next;
  for (const LogEvent& event : g_probe.written) {
    EXPECT_EQ(event.m_strDetail, std::to_wstring(next[event.m_nLevel]++));
  }
  EXPECT_NE(g_probe.madeOn, std::this_thread::get_id());
}

TEST_F(ThreadLoggerTest, DestructionWritesEverythingQueuedFirst) {
  {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    g_probe.holdWrites = true;
  }
  auto* logger = new CThreadLogger(L"QVNetTrans.dll", &MakeProbeWriter);
  for (int i = 0; i < 100; ++i) logger->Log(Event(0, i));
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 1; }));

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete logger;
    destroyed = true;
  });
  // The destruction waits for the write in hand and the rest of the queue.
  std::this_thread::sleep_for(qvtest::kQuietPeriod);
  EXPECT_FALSE(destroyed.load());
  g_probe.Release();
  destroyer.join();

  EXPECT_EQ(g_probe.WrittenCount(), 100u);
  EXPECT_EQ(g_probe.Destroyed(), 1);
  std::lock_guard<std::mutex> lock(g_probe.mutex);
  EXPECT_EQ(g_probe.destroyedOn, g_probe.madeOn);  // both on the worker
}

// While the worker is held up the queue fills; what does not fit is dropped,
// and before the next record it writes the worker writes one Warning record
// with the number dropped. The records it kept follow in order.
TEST_F(ThreadLoggerTest, ReportsDroppedRecordsInOneWarningBeforeTheNextRecord) {
  {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    g_probe.holdWrites = true;
  }
  CThreadLogger logger(L"x", &MakeProbeWriter);
  logger.Log(Event(0, 0));
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 1; }));

  constexpr uint32_t kDrops = 7;
  const uint32_t before = logimpl::DroppedRecordCount();
  int queued = 0;
  LogEvent event = Event(0, 0);
  event.m_strDetail.assign(190, L'x');  // the queue's stated bound
  while (logimpl::DroppedRecordCount() - before < kDrops) {
    logger.Log(event);
    ++queued;
  }
  queued -= kDrops;
  EXPECT_GE(queued, 10000);
  g_probe.Release();
  ASSERT_TRUE(
      qvtest::PollUntil([&] { return g_probe.WrittenCount() == static_cast<size_t>(2 + queued); }));

  std::lock_guard<std::mutex> lock(g_probe.mutex);
  const LogEvent& warning = g_probe.written[1];
  EXPECT_EQ(warning.m_nLevel, logimpl::kLogWarning);
  EXPECT_EQ(warning.m_nCategory, logimpl::kLogCategoryNet);
  EXPECT_EQ(warning.m_strSubCategory, L"CThreadLogger");
  EXPECT_EQ(warning.m_strDetail, std::to_wstring(kDrops) + L" log records were dropped");
  EXPECT_EQ(warning.m_strTime.size(), 23u);
  for (size_t i = 2; i < g_probe.written.size(); ++i) {
    ASSERT_EQ(g_probe.written[i].m_strDetail, event.m_strDetail);
  }
}

TEST_F(ThreadLoggerTest, DestructionWakesAnIdleWorker) {
  auto* logger = new CThreadLogger(L"x", &MakeProbeWriter);
  logger->Log(Event(0, 0));
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 1; }));
  delete logger;  // a hang here fails the test by time-out
  EXPECT_EQ(g_probe.Destroyed(), 1);
}

TEST_F(ThreadLoggerTest, DestroyedRightAfterStartWritesNothing) {
  for (int round = 0; round < 20; ++round) {
    g_probe.Reset();
    auto* logger = new CThreadLogger(L"x", &MakeProbeWriter);
    delete logger;
    EXPECT_EQ(g_probe.WrittenCount(), 0u);
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    EXPECT_EQ(g_probe.made, g_probe.destroyed);
  }
}

TEST_F(ThreadLoggerTest, WithoutAWorkerLogStillReturnsAndDestructionCompletes) {
  qvplatform::testing::FailNextThreadStarts(1);
  auto* logger = new CThreadLogger(L"x", &MakeProbeWriter);
  EXPECT_FALSE(logger->WorkerRunning());
  for (int i = 0; i < 10; ++i) logger->Log(Event(0, i));
  delete logger;
  std::lock_guard<std::mutex> lock(g_probe.mutex);
  EXPECT_EQ(g_probe.made, 0);
}

class StartLoggerTest : public ThreadLoggerTest {
 protected:
  void SetUp() override {
    ThreadLoggerTest::SetUp();
    testing::SetLogWriterFactory(&MakeProbeWriter);
  }
  void TearDown() override {
    StopLogger();
    testing::SetLogWriterFactory(nullptr);
    ThreadLoggerTest::TearDown();
  }
};

TEST_F(StartLoggerTest, StartsOnceAndStopsAgain) {
  ASSERT_TRUE(StartLogger(L"QVNetTrans.dll"));
  logimpl::ILogger* first = g_pThreadLogger.load();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(StartLogger(L"other name"));
  EXPECT_EQ(g_pThreadLogger.load(), first);

  logimpl::WriteLog(L"C", L"F", 1, L"through the queue");
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 1; }));

  StopLogger();
  EXPECT_EQ(g_pThreadLogger.load(), nullptr);
  EXPECT_EQ(g_probe.Destroyed(), 1);
  logimpl::WriteLog(L"C", L"F", 1, L"nobody listens");
  StopLogger();  // a second stop does nothing

  ASSERT_TRUE(StartLogger(L"QVNetTrans.dll"));  // a new logger after a stop
  EXPECT_NE(g_pThreadLogger.load(), nullptr);
}

// A write the system holds up (a file system that does not answer): the stop
// returns within its bound all the same, the worker finishes its write on a
// logger that is still whole, and a later start destroys that logger.
TEST_F(StartLoggerTest, AStopDoesNotWaitLongForAWriteThatIsHeldUp) {
  {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    g_probe.holdWrites = true;
  }
  ASSERT_TRUE(StartLogger(L"QVNetTrans.dll"));
  logimpl::WriteLog(L"C", L"F", 1, L"held");
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 1; }));

  const auto before = std::chrono::steady_clock::now();
  StopLogger();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(kStopLoggerBoundMs));
  EXPECT_EQ(g_pThreadLogger.load(), nullptr);
  EXPECT_EQ(g_probe.Destroyed(), 0);  // still writing, on its own logger

  g_probe.Release();
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.Destroyed() == 1; }));
  // Whichever comes next, a start or a stop, destroys the stopped logger
  // once its worker has ended; ASan reports a leak or a use after free.
  ASSERT_TRUE(qvtest::PollUntil([] { return StartLogger(L"QVNetTrans.dll"); }));
  logimpl::WriteLog(L"C", L"F", 1, L"the next logger writes");
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 2; }));
}

// The threads of this process (Linux); 0 where it cannot be told.
int ThreadCount() {
#ifdef __linux__
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
#endif
  return 0;
}

// A disk that holds every write (a network folder that stopped answering):
// client objects coming and going leave one stuck worker, with its queue,
// and no more: no logger starts while it is stuck. Once it has ended, the
// next start logs again.
TEST_F(StartLoggerTest, StalledWritesLeaveAtMostOneStuckWorker) {
  {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    g_probe.holdWrites = true;
  }
  const int threadsBefore = ThreadCount();
  const uint32_t refusedBefore = RefusedLoggerStarts();
  constexpr int kCycles = 20;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const bool started = StartLogger(L"QVNetTrans.dll");
    EXPECT_EQ(started, cycle == 0);
    logimpl::WriteLog(L"C", L"F", 1, L"stuck");
    if (cycle == 0) {
      ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 1; }));
    }
    const auto before = std::chrono::steady_clock::now();
    StopLogger();
    EXPECT_LT(std::chrono::steady_clock::now() - before,
              std::chrono::milliseconds(kStopLoggerBoundMs));
    EXPECT_EQ(g_pThreadLogger.load(), nullptr);
  }
  EXPECT_EQ(RefusedLoggerStarts() - refusedBefore, static_cast<uint32_t>(kCycles - 1));
  EXPECT_LE(ThreadCount(), threadsBefore + 1);
  {
    std::lock_guard<std::mutex> lock(g_probe.mutex);
    EXPECT_EQ(g_probe.made, 1);  // one worker ever started its writer
  }

  g_probe.Release();
  ASSERT_TRUE(qvtest::PollUntil([] { return StartLogger(L"QVNetTrans.dll"); }));
  logimpl::WriteLog(L"C", L"F", 1, L"logging again");
  ASSERT_TRUE(qvtest::PollUntil([] { return g_probe.WrittenCount() == 2; }));
  StopLogger();
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(StartLoggerTest, TwoThreadsStartingAtOnceMakeOneLogger) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    logimpl::ILogger* seen[2] = {};
    std::vector<std::thread> starters;
    for (int i = 0; i < 2; ++i) {
      starters.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        EXPECT_TRUE(StartLogger(L"x"));
        seen[i] = g_pThreadLogger.load();
      });
    }
    for (auto& t : starters) t.join();
    EXPECT_EQ(seen[0], seen[1]);
    StopLogger();
  }
  std::lock_guard<std::mutex> lock(g_probe.mutex);
  EXPECT_EQ(g_probe.made, 20);
}

// Threads that log all the time while the logger is started and stopped
// over and over never reach a destroyed logger (the sanitizers watch).
TEST_F(StartLoggerTest, LoggingThreadsSurviveLoggersComingAndGoing) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&stop] {
      while (!stop.load()) logimpl::WriteLog(L"C", L"F", 1, L"busy");
    });
  }
  for (int round = 0; round < 50; ++round) {
    // A stop that ran out of time while the busy producers held the worker
    // back leaves a worker still dropping the rest; a start waits for it.
    EXPECT_TRUE(qvtest::PollUntil([] { return StartLogger(L"x"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    StopLogger();
  }
  stop = true;
  for (auto& t : producers) t.join();
  EXPECT_EQ(g_pThreadLogger.load(), nullptr);
}

}  // namespace
}  // namespace qvutil
