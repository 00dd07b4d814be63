#include "util/threads/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// By design a holder's disconnect_all takes the holder's lock before a
// signal's, while connect and a signal's disconnect take them the other way
// round. ThreadSanitizer reports that as a potential deadlock as soon as one
// pair of objects is used both ways, even on one thread. The contract rules
// the real deadlock out (a connected signal and holder are never torn down on
// two threads at once), so only cycles through the holder's disconnect_all
// are silenced; any other lock cycle is still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "deadlock:sigslot::has_slots<*>::disconnect_all\n";
}
#endif

namespace sigslot {
namespace {

using Policy = multi_threaded_local;
using Signal = signal0<Policy>;
using Log = std::vector<std::string>;

// A holder whose functions write their name into a shared log.
class Recorder : public has_slots<Policy> {
 public:
  Recorder(Log* log, std::string name) : m_pLog(log), m_strName(std::move(name)) {}

  void First() { m_pLog->push_back(m_strName + ".First"); }
  void Second() { m_pLog->push_back(m_strName + ".Second"); }

 private:
  Log* m_pLog;
  std::string m_strName;
};

TEST(Signal0, EmitWithoutConnectionsDoesNothing) {
  Signal signal;
  signal.emit();
  signal();
  EXPECT_EQ(signal.connection_count(), 0u);
}

TEST(Signal0, CallsInConnectionOrderAndADoubleConnectionTwice) {
  Log log;
  Recorder a(&log, "a");
  Recorder b(&log, "b");
  Signal signal;
  signal.connect(&a, &Recorder::First);
  signal.connect(&b, &Recorder::Second);
  signal.connect(&a, &Recorder::First);
  signal.connect(&a, &Recorder::Second);

  signal.emit();

  EXPECT_EQ(log, (Log{"a.First", "b.Second", "a.First", "a.Second"}));
  EXPECT_EQ(a.sender_count(), 1u);
}

TEST(Signal0, DestroyingTheSignalEmptiesEachHoldersSet) {
  Log log;
  Recorder a(&log, "a");
  Recorder b(&log, "b");
  Signal kept;
  kept.connect(&a, &Recorder::First);
  {
    Signal dying;
    dying.connect(&a, &Recorder::First);
    dying.connect(&b, &Recorder::First);
    EXPECT_EQ(a.sender_count(), 2u);
    EXPECT_EQ(b.sender_count(), 1u);
  }
  EXPECT_EQ(a.sender_count(), 1u);
  EXPECT_EQ(b.sender_count(), 0u);
  // The holders' destructors must not reach the dead signal (ASan would
  // report it); the surviving signal still works.
  kept.emit();
  EXPECT_EQ(log, (Log{"a.First"}));
}

TEST(Signal0, DestroyingAHolderRemovesItsConnections) {
  Log log;
  Recorder kept(&log, "kept");
  Signal signal;
  {
    Recorder dying(&log, "dying");
    signal.connect(&dying, &Recorder::First);
    signal.connect(&kept, &Recorder::First);
    signal.connect(&dying, &Recorder::Second);
    EXPECT_EQ(signal.connection_count(), 3u);
  }
  EXPECT_EQ(signal.connection_count(), 1u);
  signal.emit();
  EXPECT_EQ(log, (Log{"kept.First"}));
}

// A holder whose function removes its own connection while being called,
// either from the signal's end or from its own.
class SelfRemover : public has_slots<Policy> {
 public:
  SelfRemover(Log* log, Signal* signal, bool fromHolderEnd)
      : m_pLog(log), m_pSignal(signal), m_bFromHolderEnd(fromHolderEnd) {}

  void Fire() {
    m_pLog->push_back("remover");
    if (m_bFromHolderEnd) {
      disconnect_all();
    } else {
      m_pSignal->disconnect(this);
    }
  }

 private:
  Log* m_pLog;
  Signal* m_pSignal;
  bool m_bFromHolderEnd;
};

TEST(Signal0, AFunctionRemovingItsOwnConnectionDoesNotDisturbTheWalk) {
  for (bool fromHolderEnd : {false, true}) {
    SCOPED_TRACE(fromHolderEnd ? "holder end" : "signal end");
    Log log;
    Recorder before(&log, "before");
    Recorder after(&log, "after");
    Signal signal;
    SelfRemover remover(&log, &signal, fromHolderEnd);
    signal.connect(&before, &Recorder::First);
    signal.connect(&remover, &SelfRemover::Fire);
    signal.connect(&after, &Recorder::First);
    signal.connect(&after, &Recorder::Second);

    signal.emit();
    signal.emit();

    EXPECT_EQ(log, (Log{"before.First", "remover", "after.First", "after.Second", "before.First",
                        "after.First", "after.Second"}));
    EXPECT_EQ(remover.sender_count(), 0u);
  }
}

// A holder whose function does one thing to the emitting signal while it is
// being called: remove another holder's connections, remove every
// connection, destroy another holder, connect a new function, or emit again.
class Meddler : public has_slots<Policy> {
 public:
  enum Action { kDisconnectOther, kDisconnectAll, kDestroyOther, kConnect, kEmitAgain };

  Meddler(Log* log, Signal* signal, Action action)
      : m_pLog(log), m_pSignal(signal), m_action(action) {}

  void Fire() {
    m_pLog->push_back("meddler");
    if (m_bFired) return;  // once per test, so that emitting again ends
    m_bFired = true;
    switch (m_action) {
      case kDisconnectOther:
        m_pSignal->disconnect(m_pOther);
        break;
      case kDisconnectAll:
        m_pSignal->disconnect_all();
        break;
      case kDestroyOther:
        m_pOwned.reset();
        break;
      case kConnect:
        m_pSignal->connect(m_pOther, &Recorder::Second);
        break;
      case kEmitAgain:
        m_pSignal->emit();
        break;
    }
  }

  Recorder* m_pOther = nullptr;
  std::unique_ptr<Recorder> m_pOwned;

 private:
  Log* m_pLog;
  Signal* m_pSignal;
  Action m_action;
  bool m_bFired = false;
};

// The records of removed connections are freed during the walk; ASan
// reports any later touch of them.
TEST(Signal0, FunctionsChangingTheConnectionsDuringEmitAreSafe) {
  const struct {
    const char* name;
    Meddler::Action action;
    bool targetBefore;  // the other holder's connection comes before the meddler's
    Log expected;       // the first emit, then a second one
  } kCases[] = {
      {"remove the next",
       Meddler::kDisconnectOther,
       false,
       {"meddler", "last.First", "meddler", "last.First"}},
      {"remove an earlier one",
       Meddler::kDisconnectOther,
       true,
       {"other.First", "meddler", "last.First", "meddler", "last.First"}},
      {"remove all", Meddler::kDisconnectAll, false, {"meddler"}},
      {"destroy the next holder",
       Meddler::kDestroyOther,
       false,
       {"meddler", "last.First", "meddler", "last.First"}},
      {"connect",
       Meddler::kConnect,
       false,
       {"meddler", "other.First", "last.First", "other.Second", "meddler", "other.First",
        "last.First", "other.Second"}},
      {"emit again",
       Meddler::kEmitAgain,
       false,
       {"meddler", "meddler", "other.First", "last.First", "other.First", "last.First", "meddler",
        "other.First", "last.First"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Log log;
    Signal signal;
    Meddler meddler(&log, &signal, c.action);
    meddler.m_pOwned.reset(new Recorder(&log, "other"));
    meddler.m_pOther = meddler.m_pOwned.get();
    Recorder last(&log, "last");
    if (c.targetBefore) signal.connect(meddler.m_pOther, &Recorder::First);
    signal.connect(&meddler, &Meddler::Fire);
    if (!c.targetBefore) signal.connect(meddler.m_pOther, &Recorder::First);
    signal.connect(&last, &Recorder::First);

    signal.emit();
    signal.emit();

    EXPECT_EQ(log, c.expected);
    if (c.action == Meddler::kDisconnectAll) {
      EXPECT_EQ(signal.connection_count(), 0u);
    }
  }
}

TEST(Signal0, CopiesCarryTheConnections) {
  Log log;
  Recorder a(&log, "a");
  Signal original;
  original.connect(&a, &Recorder::First);

  auto copy = std::make_unique<Signal>(original);
  EXPECT_EQ(a.sender_count(), 2u);
  copy->emit();
  EXPECT_EQ(log, (Log{"a.First"}));
  copy.reset();
  EXPECT_EQ(a.sender_count(), 1u);

  // copy_target aims the copied connections at the object that contains
  // the new holder.
  {
    Recorder b(&log, "b");
    original.copy_target(&a, &b);
    b.add_sender(&original);
    log.clear();
    original.emit();
    EXPECT_EQ(log, (Log{"a.First", "b.First"}));
  }
  EXPECT_EQ(original.connection_count(), 1u);
}

// Counts its calls; safe to call from any thread.
class Counter : public has_slots<Policy> {
 public:
  void Count() { m_nCalls.fetch_add(1, std::memory_order_relaxed); }
  int calls() const { return m_nCalls.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> m_nCalls{0};
};

// Each thread connects its own holder to a shared signal, emits, and
// disconnects from alternating ends; it also connects a shared holder to a
// signal of its own and destroys that signal. Emits call the other threads'
// holders too.
TEST(Signal0, ConnectEmitAndDisconnectFromEitherEndAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  Signal shared;
  Counter sharedHolder;
  std::vector<std::unique_ptr<Counter>> own;
  for (int i = 0; i < kThreads; ++i) own.push_back(std::make_unique<Counter>());
  std::atomic<int> missed{0};

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Counter& mine = *own[i];
      for (int round = 0; round < kRounds; ++round) {
        const int before = mine.calls();
        shared.connect(&mine, &Counter::Count);
        shared.emit();
        if (mine.calls() == before) missed.fetch_add(1);
        if (round % 2 == 0) {
          shared.disconnect(&mine);
        } else {
          mine.disconnect_all();
        }

        Signal local;
        local.connect(&sharedHolder, &Counter::Count);
        local.emit();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(shared.connection_count(), 0u);
  EXPECT_EQ(sharedHolder.sender_count(), 0u);
  EXPECT_EQ(sharedHolder.calls(), kThreads * kRounds);
  for (const auto& holder : own) {
    EXPECT_EQ(holder->sender_count(), 0u);
    EXPECT_GE(holder->calls(), kRounds);
  }
}

}  // namespace
}  // namespace sigslot
