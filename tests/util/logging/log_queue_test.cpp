#include "util/logging/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "util/logging/dropped_records.h"
#include "util/logging/utf16_bytes.h"

namespace qvutil {
namespace logimpl {
namespace {

LogEventView Call(std::wstring_view detail, int32_t level = kLogDebug,
                  std::wstring_view subCategory = L"CConnection") {
  LogEventView view;
  view.wallMs = 1234;
  view.level = level;
  view.category = kLogCategoryNet;
  view.subCategory = subCategory;
  view.summary = L"Run";
  view.detail = detail;
  return view;
}

std::wstring Text(const QueuedRecord& record, int index) {
  std::wstring text;
  AssignFromUtf16(record.text[index], record.length[index], text);
  return text;
}

// Pops the front record and returns its detail; empty when there is none.
std::wstring PopDetail(CLogQueue& queue) {
  QueuedRecord record;
  if (!queue.Front(&record)) return std::wstring();
  std::wstring detail = Text(record, 3);
  queue.PopFront();
  return detail;
}

TEST(CLogQueue, HandsOutRecordsInOrderWithAllTheirFields) {
  CLogQueue queue;
  EXPECT_TRUE(queue.Empty());
  ASSERT_TRUE(queue.Push(Call(L"first", kLogError)));
  const std::wstring_view time = L"2024-03-05 14:07:09.042";
  ASSERT_TRUE(queue.Push(Call(L"", 12345, L""), &time));
  EXPECT_FALSE(queue.Empty());

  QueuedRecord record;
  ASSERT_TRUE(queue.Front(&record));
  EXPECT_EQ(record.wallMs, 1234);
  EXPECT_EQ(record.level, kLogError);
  EXPECT_EQ(record.category, kLogCategoryNet);
  EXPECT_FALSE(record.hasTimeText);
  EXPECT_EQ(Text(record, 1), L"CConnection");
  EXPECT_EQ(Text(record, 2), L"Run");
  EXPECT_EQ(Text(record, 3), L"first");
  queue.PopFront();

  ASSERT_TRUE(queue.Front(&record));
  EXPECT_EQ(record.level, 12345);
  EXPECT_TRUE(record.hasTimeText);
  EXPECT_EQ(Text(record, 0), time);
  EXPECT_EQ(Text(record, 1), L"");
  EXPECT_EQ(Text(record, 3), L"");
  queue.PopFront();
  EXPECT_FALSE(queue.Front(&record));
  EXPECT_TRUE(queue.Empty());
}

// Texts travel as UTF-16 and come back as the same wide text, characters
// beyond U+FFFF included; overlong texts are cut at their stated length,
// never inside a surrogate pair.
TEST(CLogQueue, KeepsEveryCharacterAndCutsOverlongTexts) {
  const std::wstring long_detail(CLogQueue::kMaxDetail + 10, L'd');
  std::wstring pair_at_cut(CLogQueue::kMaxSubCategory - 1, L's');
  pair_at_cut += L"\U0001F600";
  const struct {
    std::wstring subCategory;
    std::wstring detail;
    std::wstring expected_sub;
    std::wstring expected_detail;
  } kCases[] = {
      {L"C", L"A\u00E9\u20AC\U0001F600\r\n\"<&", L"C", L"A\u00E9\u20AC\U0001F600\r\n\"<&"},
      {L"C", long_detail, L"C", long_detail.substr(0, CLogQueue::kMaxDetail)},
      {pair_at_cut, L"x", pair_at_cut.substr(0, CLogQueue::kMaxSubCategory - 1), L"x"},
  };
  CLogQueue queue;
  for (const auto& c : kCases) {
    ASSERT_TRUE(queue.Push(Call(c.detail, kLogDebug, c.subCategory)));
    QueuedRecord record;
    ASSERT_TRUE(queue.Front(&record));
    EXPECT_EQ(Text(record, 1), c.expected_sub);
    EXPECT_EQ(Text(record, 3), c.expected_detail);
    queue.PopFront();
  }
}

// A full queue drops and counts what does not fit, keeps what it holds, and
// takes records again once the consumer has made room; records keep their
// order across the end of the ring.
// Records of one size, numbered.
std::wstring Numbered(int index) {
  std::wstring number = std::to_wstring(index);
  return std::wstring(100 - number.size(), L'm') + number;
}

TEST(CLogQueue, AFullQueueDropsAndCountsAndRecovers) {
  CLogQueue queue;
  const uint32_t dropped_before = DroppedRecordCount();
  int accepted = 0;
  while (queue.Push(Call(Numbered(accepted)))) ++accepted;
  EXPECT_EQ(DroppedRecordCount() - dropped_before, 1u);
  // The stated bound: a burst of 10 000 such records fits.
  EXPECT_GE(accepted, 10000);
  EXPECT_FALSE(queue.Push(Call(Numbered(999999))));
  EXPECT_EQ(DroppedRecordCount() - dropped_before, 2u);

  // Past the end of the ring and round again: pop two, push one.
  int next_out = 0;
  int next_in = accepted;
  while (next_in - next_out >= 2) {
    ASSERT_EQ(PopDetail(queue), Numbered(next_out++));
    ASSERT_EQ(PopDetail(queue), Numbered(next_out++));
    ASSERT_TRUE(queue.Push(Call(Numbered(next_in++)))) << next_in;
  }
  while (next_out < next_in) ASSERT_EQ(PopDetail(queue), Numbered(next_out++));
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(DroppedRecordCount() - dropped_before, 2u);
}

// Producers on several threads and a consumer that sleeps whenever the queue
// runs empty: every record arrives once, in each producer's order, and the
// consumer is never left asleep with a record waiting.
TEST(CLogQueue, ManyProducersOneSleepingConsumer) {
  CLogQueue queue;
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::map<int32_t, int> next;
  int received = 0;
  std::thread consumer([&] {
    QueuedRecord record;
    while (!stop.load()) {
      if (!queue.Front(&record)) {
        queue.WaitForRecord(stop);
        continue;
      }
      const int index = std::stoi(Text(record, 3));
      // Dropped records leave gaps, never reorderings.
      EXPECT_GE(index, next[record.level]);
      next[record.level] = index + 1;
      ++received;
      queue.PopFront();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        const std::wstring detail = std::to_wstring(i);
        if (!queue.Push(Call(detail, p))) ++dropped;
        // Now and then let the consumer run dry and fall asleep.
        if (i % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& producer : producers) producer.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!queue.Empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(queue.Empty());
  stop = true;
  queue.Wake();
  consumer.join();
  EXPECT_EQ(received + dropped.load(), kProducers * kEach);
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
