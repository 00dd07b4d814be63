/*
 * Checks ThreadHandle. Start takes an entry function, its argument, a start-suspended flag and an
 * optional out-pointer for the new thread's id. The tests cover resuming a suspended thread,
 * waiting, exit codes and moving handles. They also check that a thread keeps running after its
 * handle is closed or destroyed. Finally, the fault-injection hook FailNextThreadStarts must make
 * a chosen number of upcoming Start calls fail. Each entry function records what it saw in a
 * shared struct that outlives the thread.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync.h"
#include "platform/testing/fault_injection.h"

namespace qvplatform {
namespace {

// A bound long enough that a healthy thread always finishes, so only a hang fails the wait.
constexpr uint32_t kGenerousMs = 10000;

// ran and seen_thread_id are atomic because the thread writes them while the test reads them.
// exit_code is set before Start and only read afterwards.
struct Probe {
  std::atomic<bool> ran{false};
  std::atomic<uint32_t> seen_thread_id{0};
  uint32_t exit_code = 0;
};

// Records the thread's own id, marks that it ran, and returns the preset code as the thread's exit
// code.
uint32_t RecordAndReturn(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->seen_thread_id = CurrentThreadId();
  probe->ran = true;
  return probe->exit_code;
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  Probe probe;
  probe.exit_code = 7;
  ThreadHandle thread = ThreadHandle::Start(&RecordAndReturn, &probe, true, nullptr);
  ASSERT_TRUE(thread.valid());
  EXPECT_TRUE(thread.SetLowestPriority());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(probe.ran.load());
  // A suspended thread has not ended, so a zero wait times out and its exit code reads as
  // kStillActive.
  EXPECT_EQ(thread.Wait(0), kWaitTimeout);
  uint32_t code = 0;
  ASSERT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, kStillActive);

  EXPECT_TRUE(thread.Resume());
  EXPECT_EQ(thread.Wait(kGenerousMs), kWaitSignaled);
  EXPECT_TRUE(probe.ran.load());
  ASSERT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, 7u);
}

TEST(Thread, WaitOnAnEndedThreadReturnsAtOnceEveryTime) {
  Probe probe;
  probe.exit_code = 42;
  ThreadHandle started = ThreadHandle::Start(&RecordAndReturn, &probe, false, nullptr);
  ASSERT_TRUE(started.valid());
  ThreadHandle thread = std::move(started);
  EXPECT_FALSE(started.valid());  // NOLINT(bugprone-use-after-move): moved-from is empty
  ASSERT_EQ(thread.Wait(kInfinite), kWaitSignaled);
  // Once ended, the thread stays signaled, so repeated zero-timeout waits all succeed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(thread.Wait(0), kWaitSignaled);
  uint32_t code = 0;
  ASSERT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, 42u);
  thread.Close();
  EXPECT_FALSE(thread.valid());
  // After Close the handle is empty, and waiting on it reports kWaitFailed rather than timing out.
  EXPECT_EQ(thread.Wait(0), kWaitFailed);
}

TEST(Thread, ReportsTheIdTheThreadSeesForItself) {
  for (const bool suspended : {true, false}) {
    SCOPED_TRACE(suspended ? "suspended" : "running");
    Probe probe;
    uint32_t reported = 0;
    ThreadHandle thread = ThreadHandle::Start(&RecordAndReturn, &probe, suspended, &reported);
    ASSERT_TRUE(thread.valid());
    // The id is filled in when Start returns, even for a suspended thread. It must match what the
    // thread later reads for itself.
    EXPECT_NE(reported, 0u);
    EXPECT_NE(reported, CurrentThreadId());
    if (suspended) {
      EXPECT_TRUE(thread.Resume());
    }
    ASSERT_EQ(thread.Wait(kGenerousMs), kWaitSignaled);
    EXPECT_EQ(probe.seen_thread_id.load(), reported);
  }
}

// A thread that runs on after its handle is gone and touches only what
// outlives it.
struct Detached {
  // go holds each thread until the test releases it, and done reports that it finished. Both are
  // auto-reset, so each Set releases or reports exactly one thread.
  AutoResetEvent go;
  AutoResetEvent done;
  std::atomic<int> steps{0};
};

uint32_t WaitForGoThenFinish(void* argument) {
  auto* detached = static_cast<Detached*>(argument);
  // steps rises once before the wait and once after it, so two threads that both complete leave it
  // at 4.
  detached->steps.fetch_add(1);
  detached->go.Wait(kInfinite);
  detached->steps.fetch_add(1);
  detached->done.Set();
  return 0;
}

TEST(Thread, ClosingARunningThreadLetsItFinish) {
  Detached detached;
  ASSERT_TRUE(detached.go.ok());
  ASSERT_TRUE(detached.done.ok());
  {
    // The first handle is closed explicitly, and the second is destroyed at the end of the scope.
    // Both threads are still blocked on go at that point.
    ThreadHandle thread = ThreadHandle::Start(&WaitForGoThenFinish, &detached, false, nullptr);
    ASSERT_TRUE(thread.valid());
    thread.Close();
    EXPECT_FALSE(thread.valid());
    ThreadHandle scoped = ThreadHandle::Start(&WaitForGoThenFinish, &detached, false, nullptr);
    ASSERT_TRUE(scoped.valid());
  }  // the second handle goes out of scope while its thread runs
  // One thread at a time, so that no Set() meets an event that is still set.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(detached.go.Set());
    EXPECT_EQ(detached.done.Wait(kGenerousMs), kWaitSignaled);
  }
  // Both threads passed their wait and finished, 2 steps each, after neither of their handles was
  // left.
  EXPECT_EQ(detached.steps.load(), 4);
}

TEST(Thread, InjectedFailuresFailTheNextStarts) {
  Probe probe;
  const auto starts = [&probe] {
    ThreadHandle thread = ThreadHandle::Start(&RecordAndReturn, &probe, false, nullptr);
    if (thread.valid()) {
      // Each started thread is awaited so none is still running on probe when the test ends.
      EXPECT_EQ(thread.Wait(kGenerousMs), kWaitSignaled);
    }
    return thread.valid();
  };
  // The next two starts fail, and the third succeeds as usual.
  testing::FailNextThreadStarts(2);
  EXPECT_FALSE(starts());
  EXPECT_FALSE(starts());
  EXPECT_TRUE(starts());

  // The first two starts are let through, then one fails, and the start after it succeeds again.
  testing::FailNextThreadStarts(1, /*after=*/2);
  EXPECT_TRUE(starts());
  EXPECT_TRUE(starts());
  EXPECT_FALSE(starts());
  EXPECT_TRUE(starts());
}

}  // namespace
}  // namespace qvplatform
