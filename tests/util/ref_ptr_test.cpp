/*
 * Tests RefPtr, a pointer whose copies share one use count. Copying and assigning add a share,
 * moving transfers one, and reset and destruction release one. The object is deleted when the last
 * share goes. Counted records each destruction in an atomic counter owned by the test, so
 * deletions are counted exactly. DerivedCounted adds a second counter to show that deleting
 * through a base pointer reaches the derived destructor. The last test does all this from several
 * threads at once.
 */
#include "util/ref_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace qvutil {
namespace {

// Counts its destructions in a counter owned by the test.
class Counted {
 public:
  // The counter must outlive the object, since the destructor writes through it.
  explicit Counted(std::atomic<int>* destroyed, int value = 0)
      : m_pDestroyed(destroyed), m_nValue(value) {}
  // Virtual, so a RefPtr<Counted> holding a DerivedCounted runs both destructors.
  virtual ~Counted() { m_pDestroyed->fetch_add(1); }
  int value() const { return m_nValue; }

 private:
  std::atomic<int>* m_pDestroyed;
  int m_nValue;
};

class DerivedCounted : public Counted {
 public:
  DerivedCounted(std::atomic<int>* destroyed, std::atomic<int>* derivedDestroyed)
      : Counted(destroyed), m_pDerivedDestroyed(derivedDestroyed) {}
  ~DerivedCounted() override { m_pDerivedDestroyed->fetch_add(1); }

 private:
  std::atomic<int>* m_pDerivedDestroyed;
};

TEST(RefPtr, CopiesShareOneCountAndTheLastReleaseDeletesOnce) {
  std::atomic<int> destroyed{0};
  RefPtr<Counted> first(new Counted(&destroyed, 7));
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(first->value(), 7);
  EXPECT_EQ((*first).value(), 7);
  {
    RefPtr<Counted> copy = first;
    RefPtr<Counted> assigned;
    assigned = copy;
    EXPECT_EQ(first.use_count(), 3);
    EXPECT_EQ(assigned.get(), first.get());
    EXPECT_TRUE(assigned == first);

    // A move hands over the share without touching the count, which stays at 3.
    RefPtr<Counted> moved(std::move(copy));
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(first.use_count(), 3);

    RefPtr<Counted>& alias = assigned;
    // Assigning a pointer to itself must leave the count at 3, neither releasing nor adding a
    // share.
    assigned = alias;  // self-assignment keeps the share
    EXPECT_EQ(first.use_count(), 3);
  }
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(destroyed.load(), 0);

  RefPtr<Counted> last = std::move(first);
  // last holds the only share, so reset deletes the object here.
  last.reset();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(last);
  EXPECT_EQ(last.use_count(), 0);
}

TEST(RefPtr, ReplacingTheObjectReleasesTheOldShare) {
  std::atomic<int> destroyed{0};
  RefPtr<Counted> a(new Counted(&destroyed, 1));
  RefPtr<Counted> b(new Counted(&destroyed, 2));
  // a held the only share of object 1, so that object dies; object 2 now has two shares.
  a = b;
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(a->value(), 2);
  // b lets go of object 2 without deleting it, since a still holds it; a becomes its sole owner.
  b.reset(new Counted(&destroyed, 3));
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b->value(), 3);
}

TEST(RefPtr, EmptyPointersOwnNothing) {
  // Three ways to make an empty pointer; copying or resetting one must touch no count.
  const RefPtr<Counted> empties[] = {RefPtr<Counted>(), RefPtr<Counted>(nullptr),
                                     RefPtr<Counted>(static_cast<Counted*>(nullptr))};
  for (const RefPtr<Counted>& empty : empties) {
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.use_count(), 0);
    EXPECT_TRUE(empty == nullptr);
    RefPtr<Counted> copy = empty;
    EXPECT_EQ(copy.use_count(), 0);
    copy.reset();
  }
}

TEST(RefPtr, DeletesThroughTheVirtualDestructor) {
  std::atomic<int> destroyed{0};
  std::atomic<int> derivedDestroyed{0};
  { RefPtr<Counted> base(new DerivedCounted(&destroyed, &derivedDestroyed)); }
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(derivedDestroyed.load(), 1);
}

// Several threads copy and release shares of one object while the original
// owner lets go of it: the object dies exactly once, after the last release.
TEST(RefPtr, ConcurrentCopiesAndReleasesDeleteExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kCopies = 20000;
  // Five rounds give the race more chances to show a double or early delete.
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> destroyed{0};
    RefPtr<Counted> original(new Counted(&destroyed, round));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread gets its own share before it starts, so the object cannot die while any thread
      // runs.
      RefPtr<Counted> share = original;
      threads.emplace_back([&ready, &destroyed, share, round]() mutable {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        std::vector<RefPtr<Counted>> held;
        for (int n = 0; n < kCopies; ++n) {
          // Holding at most 16 copies and then dropping them makes thousands of increments and
          // decrements race with the other threads.
          held.push_back(share);
          if (held.size() == 16) held.clear();
        }
        EXPECT_EQ(share->value(), round);
        EXPECT_EQ(destroyed.load(), 0);
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    // The original's release races the threads' copies; deletion must wait for the threads'
    // shares.
    original.reset();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(destroyed.load(), 1);
  }
}

}  // namespace
}  // namespace qvutil
