/*
 * Checks the synchronisation primitives. An auto-reset event remembers one Set and releases one
 * waiter per Set. A counting semaphore refuses releases beyond its maximum and is unusable when
 * created with impossible limits. A recursive lock can be re-entered by its owner but excludes
 * other threads until every Enter is matched by a Leave. AtomicIncrement and AtomicDecrement
 * return the new value. Threaded cases poll with Eventually and use short sleeps to give a wrong
 * wake-up the chance to show.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace qvplatform {
namespace {

// Waits up to ten seconds for `condition`, polling; true once it holds.
template <typename Condition>
bool Eventually(Condition condition) {
  // 1000 polls of 10 ms give about ten seconds. One last check after the loop catches a condition
  // that became true during the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(AutoResetEvent, SetWithoutWaiterIsRememberedOnce) {
  AutoResetEvent event;
  ASSERT_TRUE(event.ok());
  EXPECT_TRUE(event.Set());
  // A second Set while the event is already set does not add up. Only one zero-timeout Wait
  // succeeds.
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), kWaitSignaled);
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
}

TEST(AutoResetEvent, TimedWaitTimesOut) {
  AutoResetEvent event;
  ASSERT_TRUE(event.ok());
  // TickCount is a 32-bit millisecond count. Casting the difference to uint32_t keeps the elapsed
  // time right even if the counter wraps during the wait.
  const uint32_t start = TickCount();
  EXPECT_EQ(event.Wait(150), kWaitTimeout);
  // The tick clock may count a few milliseconds coarser than the wait.
  EXPECT_GE(static_cast<uint32_t>(TickCount() - start), 130u);
}

TEST(AutoResetEvent, EachSetReleasesExactlyOneWaiter) {
  constexpr int kWaiters = 3;
  AutoResetEvent event;
  ASSERT_TRUE(event.ok());
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kInfinite) == kWaitSignaled) released.fetch_add(1);
    });
  }
  // Sets are issued one at a time. After the i-th Set, the test waits until i waiters have woken,
  // then sleeps 30 ms to confirm that no extra waiter slipped through.
  for (int i = 1; i <= kWaiters; ++i) {
    ASSERT_TRUE(event.Set());
    ASSERT_TRUE(Eventually([&] { return released.load() >= i; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released.load(), i);
  }
  for (std::thread& waiter : waiters) waiter.join();
  // Each of the three Sets was consumed by a waiter, so the event is left unset.
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
}

TEST(Semaphore, CountsUpToItsMaximum) {
  // Starts at a count of 1 with a maximum of 2. One zero-timeout Acquire succeeds, and a second
  // times out.
  Semaphore semaphore(1, 2);
  ASSERT_TRUE(semaphore.ok());
  EXPECT_EQ(semaphore.Acquire(0), kWaitSignaled);
  EXPECT_EQ(semaphore.Acquire(0), kWaitTimeout);
  EXPECT_TRUE(semaphore.Release());
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release());  // past the maximum of 2
  EXPECT_EQ(semaphore.Acquire(0), kWaitSignaled);
  EXPECT_EQ(semaphore.Acquire(0), kWaitSignaled);
  const uint32_t start = TickCount();
  EXPECT_EQ(semaphore.Acquire(100), kWaitTimeout);
  // A 100 ms wait is allowed a 20 ms shortfall on the coarse tick clock.
  EXPECT_GE(static_cast<uint32_t>(TickCount() - start), 80u);
}

TEST(Semaphore, ReleaseWakesABlockedAcquire) {
  Semaphore semaphore(0, 1);
  ASSERT_TRUE(semaphore.ok());
  std::atomic<bool> acquired{false};
  std::thread taker([&] {
    if (semaphore.Acquire(kInfinite) == kWaitSignaled) acquired = true;
  });
  // The pause gives the taker time to block, so the Release below is what wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());
  EXPECT_TRUE(semaphore.Release());
  taker.join();
  EXPECT_TRUE(acquired.load());
}

TEST(Semaphore, ImpossibleLimitsLeaveItUnusable) {
  SetLastError(0);
  // An initial count of 3 above the maximum of 2 fails construction and sets a nonzero error.
  // Later calls report kWaitFailed or false.
  Semaphore semaphore(3, 2);
  EXPECT_FALSE(semaphore.ok());
  EXPECT_NE(LastError(), 0u);
  EXPECT_EQ(semaphore.Acquire(0), kWaitFailed);
  EXPECT_FALSE(semaphore.Release());
}

TEST(RecursiveLock, OwnerReentersWhileOthersWait) {
  RecursiveLock lock;
  ASSERT_TRUE(lock.ok());
  std::atomic<bool> other_entered{false};
  // The lock is entered twice, so it takes two Leave calls before the other thread can get in.
  lock.Enter();
  lock.Enter();
  std::thread other([&] {
    ScopedLock hold(lock);
    other_entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other_entered.load());
  lock.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other_entered.load());  // still held once
  lock.Leave();
  other.join();
  EXPECT_TRUE(other_entered.load());
}

TEST(RecursiveLock, SerialisesUpdatesFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  RecursiveLock lock;
  ASSERT_TRUE(lock.ok());
  int64_t total = 0;  // plain on purpose: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Every increment is done with the lock held twice, so re-entry is exercised under
        // contention. A lost update would make the total fall short of 4 × 5000.
        ScopedLock outer(lock);
        ScopedLock inner(lock);
        ++total;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(total, int64_t{kThreads} * kRounds);
}

TEST(Atomic, IncrementAndDecrementReturnTheNewValue) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10000;
  volatile int32_t count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) AtomicIncrement(&count);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // After 4 × 10000 increments, one more returns the new value 40001, and the decrement returns
  // 40000.
  EXPECT_EQ(AtomicIncrement(&count), kThreads * kRounds + 1);
  EXPECT_EQ(AtomicDecrement(&count), kThreads * kRounds);
  volatile int32_t zero = 0;
  // Decrementing from 0 gives -1, so the value does not stop at zero.
  EXPECT_EQ(AtomicDecrement(&zero), -1);
}

}  // namespace
}  // namespace qvplatform
