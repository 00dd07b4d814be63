#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/sync.h"
#include "platform/testing/fault_injection.h"
#include "platform/thread.h"
#include "tests/util/threads/wait_util.h"
#include "util/threads/thread_impl.h"

namespace qvutil {
namespace {

using qvtest::kHangDeadline;
using qvtest::kQuietPeriod;
using qvtest::PollUntil;

enum class Ending { kWhenStopped, kReturns, kThrowsStdError, kThrowsOther };

// An owner laid out as the logger is: a slot holder that owns its
// CBinderThread by value and binds a member function to it before creating
// the thread. The thread is destroyed before the holder part, so the signal
// forgets the holder first. Tests stop the thread before destroying a Worker
// whose body may still run.
class Worker : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit Worker(Ending ending) : m_ending(ending) {
    m_thread.SigRun().connect(this, &Worker::Body);
  }

  CBinderThread& thread() { return m_thread; }
  int runs() const { return m_nRuns.load(); }
  bool stop_seen_at_start() const { return m_bStopSeenAtStart.load(); }

 private:
  void Body() {
    m_bStopSeenAtStart = m_thread.StopRequested();
    m_nRuns.fetch_add(1);
    switch (m_ending) {
      case Ending::kWhenStopped:
        while (!m_thread.StopRequested()) std::this_thread::yield();
        return;
      case Ending::kReturns:
        return;
      case Ending::kThrowsStdError:
        throw std::runtime_error("body failed");
      case Ending::kThrowsOther:
        throw 42;
    }
  }

  Ending m_ending;
  std::atomic<int> m_nRuns{0};
  std::atomic<bool> m_bStopSeenAtStart{false};
  CBinderThread m_thread;
};

TEST(BinderThread, ConstructionCreatesNoThread) {
  CBinderThread thread;
  EXPECT_FALSE(thread.HasThread());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_FALSE(thread.StopRequested());
  EXPECT_EQ(thread.SigRun().connection_count(), 0u);
  EXPECT_FALSE(thread.Resume());
  EXPECT_FALSE(thread.IsStillActive());
}

TEST(BinderThread, StopWithoutAThreadReturnsAtOnceRepeatedly) {
  Worker worker(Ending::kReturns);
  CBinderThread& thread = worker.thread();
  thread.Stop();
  thread.Stop();
  EXPECT_FALSE(thread.HasThread());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_EQ(worker.runs(), 0);
}

TEST(BinderThread, CreatedThreadWaitsForResumeThenRunsUntilStopped) {
  Worker worker(Ending::kWhenStopped);
  CBinderThread& thread = worker.thread();
  ASSERT_TRUE(thread.Create());
  EXPECT_NE(thread.ThreadId(), 0u);
  EXPECT_TRUE(thread.SetLowestPriority());

  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(worker.runs(), 0);
  EXPECT_TRUE(thread.IsStillActive());

  EXPECT_TRUE(thread.Resume());
  ASSERT_TRUE(PollUntil([&] { return worker.runs() == 1; }));
  EXPECT_FALSE(worker.stop_seen_at_start());
  EXPECT_EQ(thread.WaitForEnd(50), qvplatform::kWaitTimeout);
  EXPECT_TRUE(thread.IsStillActive());

  thread.Stop();
  EXPECT_FALSE(thread.HasThread());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_TRUE(thread.StopRequested());
  EXPECT_EQ(worker.runs(), 1);
}

TEST(BinderThread, BodyEndingOnItsOwnOrThrowingLeavesExitCodeZero) {
  for (Ending ending : {Ending::kReturns, Ending::kThrowsStdError, Ending::kThrowsOther}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Worker worker(ending);
    CBinderThread& thread = worker.thread();
    ASSERT_TRUE(thread.Create());
    ASSERT_TRUE(thread.Resume());
    ASSERT_EQ(thread.WaitForEnd(static_cast<uint32_t>(kHangDeadline.count())),
              qvplatform::kWaitSignaled);

    uint32_t code = 1;
    EXPECT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(thread.IsStillActive());
    EXPECT_EQ(worker.runs(), 1);
    // The thread has ended: Stop only joins and releases.
    thread.Stop();
    EXPECT_FALSE(thread.HasThread());
  }
}

TEST(BinderThread, StopOfANeverResumedThreadLetsItSeeTheRequest) {
  Worker worker(Ending::kWhenStopped);
  ASSERT_TRUE(worker.thread().Create());
  worker.thread().Stop();
  EXPECT_FALSE(worker.thread().HasThread());
  EXPECT_EQ(worker.runs(), 1);
  EXPECT_TRUE(worker.stop_seen_at_start());
}

TEST(BinderThread, CreateAfterStopRunsAgainWithTheRequestCleared) {
  Worker worker(Ending::kWhenStopped);
  CBinderThread& thread = worker.thread();
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(thread.Create());
    EXPECT_FALSE(thread.StopRequested());
    EXPECT_FALSE(thread.Create());  // one thread at a time
    ASSERT_TRUE(thread.Resume());
    ASSERT_TRUE(PollUntil([&] { return worker.runs() == round; }));
    EXPECT_FALSE(worker.stop_seen_at_start());
    thread.Stop();
  }
}

// Destroying the owner destroys its CBinderThread: after a join it finds
// nothing left to release; after the body ended on its own it joins and
// releases the handle itself. Either way exactly once (ASan, handle checks).
TEST(BinderThread, DestroyingAJoinedOrEndedThreadReleasesOnce) {
  for (bool joinFirst : {true, false}) {
    SCOPED_TRACE(joinFirst ? "joined" : "ended");
    auto worker = std::make_unique<Worker>(Ending::kReturns);
    CBinderThread& thread = worker->thread();
    ASSERT_TRUE(thread.Create());
    ASSERT_TRUE(thread.Resume());
    if (joinFirst) {
      thread.Stop();
      EXPECT_FALSE(thread.HasThread());
    } else {
      ASSERT_TRUE(PollUntil([&] { return !thread.IsStillActive(); }));
      EXPECT_TRUE(thread.HasThread());
    }
    EXPECT_EQ(worker->runs(), 1);
    worker.reset();
  }
}

TEST(BinderThread, FailedCreationLeavesNoThread) {
  Worker worker(Ending::kReturns);
  CBinderThread& thread = worker.thread();
  qvplatform::testing::FailNextThreadStarts(1);
  EXPECT_FALSE(thread.Create());
  EXPECT_FALSE(thread.HasThread());
  EXPECT_EQ(thread.ThreadId(), 0u);
  thread.Stop();
  EXPECT_EQ(worker.runs(), 0);
}

}  // namespace
}  // namespace qvutil
