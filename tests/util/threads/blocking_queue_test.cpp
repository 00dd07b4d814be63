#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/threads/wait_util.h"
#include "util/threads/monitor.h"

namespace qvutil {
namespace {

using qvtest::kQuietPeriod;
using qvtest::PollUntil;

struct Item {
  int producer;
  int seq;
  std::string text;  // makes the copies real work
};

using Queue = std::deque<Item>;

Item MakeItem(int producer, int seq) {
  return Item{producer, seq, "item " + std::to_string(producer) + "/" + std::to_string(seq)};
}

// A consumer thread making up to `takes` Take calls on a shared queue, as the
// logger's worker does. Its destructor stops it the way the logger does: set
// the stop flag, then notify through the monitor until the thread has ended.
class Consumer {
 public:
  Consumer(Queue* queue, CMonitor* monitor, int takes) : m_pQueue(queue), m_pMonitor(monitor) {
    m_thread = std::thread([this, takes] {
      for (int i = 0; i < takes; ++i) {
        m_nStarted.fetch_add(1);
        TakeResult<Item> result = Take(*m_pQueue, *m_pMonitor, m_bStop);
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_results.push_back(result);
        }
        m_nFinished.fetch_add(1);
        if (result.stopped) break;
      }
      m_bEnded.store(true);
    });
  }
  ~Consumer() { StopAndJoin(); }

  void StopAndJoin() {
    if (!m_thread.joinable()) return;
    RequestStop();
    while (!m_bEnded.load()) {
      {
        CMonitorLock lock(*m_pMonitor);
        m_pMonitor->Notify();
      }
      std::this_thread::yield();
    }
    m_thread.join();
  }

  void RequestStop() { m_bStop.store(true); }
  int started() const { return m_nStarted.load(); }
  int finished() const { return m_nFinished.load(); }
  std::vector<TakeResult<Item>> results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
  }

 private:
  Queue* m_pQueue;
  CMonitor* m_pMonitor;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nStarted{0};
  std::atomic<int> m_nFinished{0};
  std::atomic<bool> m_bEnded{false};
  std::mutex m_mutex;
  std::vector<TakeResult<Item>> m_results;
  std::thread m_thread;
};

TEST(BlockingQueue, ItemsComeOutFirstInFirstOut) {
  Queue queue;
  CMonitor monitor;
  std::atomic<bool> stop{false};
  for (int seq = 0; seq < 5; ++seq) Put(queue, monitor, MakeItem(0, seq));

  for (int seq = 0; seq < 5; ++seq) {
    TakeResult<Item> result = Take(queue, monitor, stop);
    ASSERT_FALSE(result.stopped);
    ASSERT_TRUE(result.item);
    EXPECT_EQ(result.item->seq, seq);
    EXPECT_EQ(result.item->text, MakeItem(0, seq).text);
    EXPECT_EQ(result.item.use_count(), 1);
  }
  EXPECT_TRUE(queue.empty());
}

TEST(BlockingQueue, TakeWithTheStopFlagSetReportsStopAndLeavesTheItems) {
  for (int items : {0, 2}) {
    SCOPED_TRACE(items);
    Queue queue;
    CMonitor monitor;
    const std::atomic<bool> stop{true};
    for (int seq = 0; seq < items; ++seq) Put(queue, monitor, MakeItem(0, seq));

    TakeResult<Item> result = Take(queue, monitor, stop);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.item);
    EXPECT_EQ(queue.size(), static_cast<size_t>(items));
  }
}

// An item whose copy fails while `failures` is positive, as when memory
// runs out.
struct Fragile {
  explicit Fragile(std::atomic<int>* failures) : pFailures(failures) {}
  Fragile(const Fragile& other) : pFailures(other.pFailures) {
    if (pFailures->fetch_sub(1) > 0) throw std::bad_alloc();
  }
  std::atomic<int>* pFailures;
};

TEST(BlockingQueue, AnItemThatCannotBeCopiedOutStaysAtTheFront) {
  std::deque<Fragile> queue;
  CMonitor monitor;
  const std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  Put(queue, monitor, Fragile(&failures));

  failures.store(1);
  TakeResult<Fragile> failed = Take(queue, monitor, stop);
  EXPECT_FALSE(failed.stopped);
  EXPECT_FALSE(failed.item);
  EXPECT_EQ(queue.size(), 1u);

  TakeResult<Fragile> taken = Take(queue, monitor, stop);
  EXPECT_TRUE(taken.item);
  EXPECT_TRUE(queue.empty());
}

// Two Puts while the consumer sleeps: it wakes once and takes the first; its
// next Take finds the second without needing a notification (no more come).
// Its third Take sleeps until the stop flag is set and notified.
TEST(BlockingQueue, TwoPutsWhileTheConsumerSleepsThenStop) {
  Queue queue;
  CMonitor monitor;
  Consumer consumer(&queue, &monitor, 3);
  ASSERT_TRUE(PollUntil([&] { return consumer.started() == 1; }));
  std::this_thread::sleep_for(kQuietPeriod);  // most likely asleep by now
  EXPECT_EQ(consumer.finished(), 0);

  Put(queue, monitor, MakeItem(0, 1));
  Put(queue, monitor, MakeItem(0, 2));
  ASSERT_TRUE(PollUntil([&] { return consumer.finished() == 2; }));

  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(consumer.finished(), 2);
  consumer.StopAndJoin();

  std::vector<TakeResult<Item>> results = consumer.results();
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].item);
  ASSERT_TRUE(results[1].item);
  EXPECT_EQ(results[0].item->seq, 1);
  EXPECT_EQ(results[1].item->seq, 2);
  EXPECT_TRUE(results[2].stopped);
  EXPECT_FALSE(results[2].item);
}

// Many items from two producers against a consumer that keeps falling
// asleep: nothing is lost or duplicated, each producer's order is kept, and
// no producer stays blocked at the condition's gate.
TEST(BlockingQueue, TwoProducersDeliverEveryItemInTheirOwnOrder) {
  constexpr int kProducers = 2;
  constexpr int kItemsEach = 5000;
  Queue queue;
  CMonitor monitor;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::vector<std::vector<int>> received(kProducers);

  std::thread consumer([&] {
    for (int taken = 0; taken < kProducers * kItemsEach;) {
      TakeResult<Item> result = Take(queue, monitor, stop);
      if (result.stopped) break;
      if (!result.item) continue;
      received[result.item->producer].push_back(result.item->seq);
      ++taken;
    }
    ended.store(true);
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int seq = 0; seq < kItemsEach; ++seq) {
        Put(queue, monitor, MakeItem(p, seq));
        if (seq % 64 == 0) std::this_thread::yield();  // let the consumer catch up and sleep
      }
    });
  }
  for (std::thread& producer : producers) producer.join();

  const bool allTaken = PollUntil([&] { return ended.load(); });
  if (!allTaken) {
    stop.store(true);
    while (!ended.load()) {
      CMonitorLock lock(monitor);
      monitor.Notify();
    }
  }
  consumer.join();
  ASSERT_TRUE(allTaken);

  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(received[p].size(), static_cast<size_t>(kItemsEach)) << "producer " << p;
    for (int seq = 0; seq < kItemsEach; ++seq) ASSERT_EQ(received[p][seq], seq);
  }
}

}  // namespace
}  // namespace qvutil
