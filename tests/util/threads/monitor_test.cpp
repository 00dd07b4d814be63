#include "util/threads/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "tests/util/threads/wait_util.h"

namespace qvutil {
namespace {

using qvtest::kQuietPeriod;
using qvtest::PollUntil;

// A thread that waits on a CCondition `waits` times, counting its wake-ups.
// Once started() returns true the waiter is counted by the condition: it has
// left `outer` inside Wait, so a notification from then on reaches it.
class Waiter {
 public:
  Waiter(CCondition* condition, qvplatform::RecursiveLock* outer, int waits)
      : m_pCondition(condition), m_pOuter(outer) {
    m_thread = std::thread([this, waits] {
      m_pOuter->Enter();
      m_bEntered.store(true);
      for (int i = 0; i < waits; ++i) {
        m_pCondition->Wait(*m_pOuter);
        m_nWakes.fetch_add(1);
      }
      m_pOuter->Leave();
      m_bDone.store(true);
    });
  }
  // Notifies until the waiter has finished, so that a failed test ends
  // instead of hanging.
  ~Waiter() {
    while (!m_bDone.load()) {
      m_pCondition->NotifyOne();
      std::this_thread::yield();
    }
    m_thread.join();
  }

  // Returns once the waiter sleeps in (or is about to sleep in) its first Wait.
  bool WaitUntilAsleep() {
    if (!PollUntil([this] { return m_bEntered.load(); })) return false;
    // The waiter holds `outer` from before m_bEntered until Wait leaves it.
    m_pOuter->Enter();
    m_pOuter->Leave();
    return true;
  }
  int wakes() const { return m_nWakes.load(); }

 private:
  CCondition* m_pCondition;
  qvplatform::RecursiveLock* m_pOuter;
  std::atomic<bool> m_bEntered{false};
  std::atomic<int> m_nWakes{0};
  std::atomic<bool> m_bDone{false};
  std::thread m_thread;
};

TEST(CCondition, NotificationWithNobodyAsleepPassesAndIsForgotten) {
  CCondition condition;
  qvplatform::RecursiveLock outer;
  // Each must pass the gate and reopen it, or the next would block forever.
  for (int i = 0; i < 3; ++i) condition.NotifyOne();

  Waiter waiter(&condition, &outer, 1);
  ASSERT_TRUE(waiter.WaitUntilAsleep());
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(waiter.wakes(), 0);

  condition.NotifyOne();
  EXPECT_TRUE(PollUntil([&] { return waiter.wakes() == 1; }));
}

// Two notifications in a row for one sleeper, given while holding the outer
// lock as CMonitor does. The second passes the gate only once the sleeper
// has woken from the first and reopened it, which the sleeper does before it
// takes the outer lock back, so this cannot deadlock. The second then finds
// nobody asleep (the sleeper cannot wait again without the outer lock) and is
// absorbed: the sleeper's next Wait sleeps until a third notification.
TEST(CCondition, SecondNotificationWaitsForTheWokenSleeperAndIsAbsorbed) {
  CCondition condition;
  qvplatform::RecursiveLock outer;
  Waiter waiter(&condition, &outer, 2);
  ASSERT_TRUE(waiter.WaitUntilAsleep());

  outer.Enter();
  condition.NotifyOne();
  condition.NotifyOne();
  EXPECT_EQ(waiter.wakes(), 0);  // it needs the outer lock to return
  outer.Leave();

  ASSERT_TRUE(PollUntil([&] { return waiter.wakes() >= 1; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(waiter.wakes(), 1) << "the second notification was remembered";

  condition.NotifyOne();
  EXPECT_TRUE(PollUntil([&] { return waiter.wakes() == 2; }));
}

// Notifications from several threads against a waiter that sleeps again at
// once: every wake-up is matched by a notification, and no notifier is left
// blocked at the gate.
TEST(CCondition, NotifiersUnderContentionNeverWakeMoreThanNotified) {
  constexpr int kNotifiers = 3;
  constexpr int kRounds = 300;
  CCondition condition;
  qvplatform::RecursiveLock outer;
  std::atomic<bool> stop{false};
  std::atomic<int> wakes{0};
  std::atomic<int> notified{0};

  std::thread waiter([&] {
    outer.Enter();
    while (!stop.load()) {
      condition.Wait(outer);
      wakes.fetch_add(1);
    }
    outer.Leave();
  });
  std::vector<std::thread> notifiers;
  for (int i = 0; i < kNotifiers; ++i) {
    notifiers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        outer.Enter();
        condition.NotifyOne();
        notified.fetch_add(1);
        outer.Leave();
      }
    });
  }
  for (std::thread& notifier : notifiers) notifier.join();
  EXPECT_LE(wakes.load(), notified.load());

  stop.store(true);
  // A notification is not remembered: repeat it until the waiter has seen
  // the stop.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      condition.NotifyOne();
      std::this_thread::yield();
    }
  });
  waiter.join();
  done.store(true);
  stopper.join();
}

TEST(CMonitorLock, ReleasesOnUnlockAndWhenAnErrorLeavesTheScope) {
  CMonitor monitor;
  auto otherThreadCanLock = [&] {
    std::atomic<bool> locked{false};
    std::thread other([&] {
      CMonitorLock lock(monitor);
      locked.store(true);
    });
    const bool ok = PollUntil([&] { return locked.load(); });
    if (!ok) monitor.Unlock();  // let the other thread finish
    other.join();
    return ok;
  };

  {
    CMonitorLock lock(monitor);
    lock.Unlock();
    lock.Unlock();  // a second Unlock does nothing
    EXPECT_TRUE(otherThreadCanLock());
  }
  try {
    CMonitorLock lock(monitor);
    throw std::runtime_error("leaving the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(otherThreadCanLock());
}

}  // namespace
}  // namespace qvutil
