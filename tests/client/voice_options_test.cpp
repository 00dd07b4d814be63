// The voice options: an extra copy of each data datagram K datagrams later,
// dropping numbers already handed over, asking for numbers only while their
// answer can still be played, and asking for an overdue number early.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

class VoiceOptionsTest : public ClientTest {
 protected:
  static constexpr uint32_t kPaceMs = 50;

  // Starts a new session after the case before, with fresh notifications.
  void Reconnect() {
    client()->Disconnect();
    recorder_ = std::make_unique<NotificationRecorder>();
    client()->SetUserInfo(recorder_->host_value(), kHost1, static_cast<uint32_t>(kUid),
                          static_cast<uint32_t>(kUid >> 32), kToken);
    ASSERT_TRUE(Connect());
    server_->Clear();
  }
  // Data numbers first..last from the server, one every kPaceMs.
  void SendPaced(uint32_t first, uint32_t last) {
    for (uint32_t n = first;; ++n) {
      server_->SendToClient(MakeData(n, 1, n, 0, {0x22}));
      if (n == last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPaceMs));
    }
  }
  // The request datagrams the server has received for `number`.
  size_t Requests(uint32_t number) const {
    size_t copies = 0;
    for (const Datagram& d : server_->All()) copies += d.kind() == 238 && d.number() == number;
    return copies;
  }
  size_t RequestPairs(uint32_t number) const { return (Requests(number) + 1) / 2; }
  std::set<uint32_t> NumbersAskedFor() const {
    std::set<uint32_t> numbers;
    for (const Datagram& d : server_->All()) {
      if (d.kind() == 238) numbers.insert(d.number());
    }
    return numbers;
  }
  bool HandedOver(uint32_t number) {
    return recorder_->WaitUntil(
        [number](const std::vector<Notification>& all) {
          for (const Notification& n : all) {
            if (n.code == VOICE_NOTIFY_DATA && n.packet.hdrWord == number) return true;
          }
          return false;
        },
        kWait);
  }
};

// What the server receives: each new datagram n after the copy of n - 1, and
// with a distance K the copy of n - K right after it, byte for byte.
TEST_F(VoiceOptionsTest, ExtraCopiesFollowTheDatagramKLater) {
  ASSERT_TRUE(Connect());
  constexpr uint32_t kFrames = 18;
  uint32_t numbered = 0;  // numbers already used by the cases before
  for (const uint32_t distance : {0u, 2u, 15u}) {
    SCOPED_TRACE("distance " + std::to_string(distance));
    ASSERT_EQ(0, SetOption(QVNT_OPTION_EXTRA_COPY_DISTANCE, distance));
    server_->Clear();
    const NetTransStats before = ReadStats(client());
    std::vector<uint32_t> expected;
    uint64_t extras = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
      const uint32_t n = numbered + i;
      if (n > 0) expected.push_back(n - 1);
      expected.push_back(n);
      // The ring holds what the cases before sent, too.
      if (distance != 0 && n >= distance) {
        expected.push_back(n - distance);
        ++extras;
      }
      ASSERT_EQ(0, SendPayload(Bytes(160, static_cast<uint8_t>(n)), n));
    }
    numbered += kFrames;
    std::vector<uint32_t> numbers;
    std::vector<Bytes> first_sent(numbered);
    for (size_t k = 0; k < expected.size(); ++k) {
      const Datagram d = NextOfKind(237);
      numbers.push_back(NumberOf(d.bytes));
      Bytes& first = first_sent.at(NumberOf(d.bytes));
      if (first.empty()) {  // the first sending; every copy is the same bytes
        first = d.bytes;
      } else {
        EXPECT_EQ(d.bytes, first);
      }
    }
    EXPECT_EQ(numbers, expected);
    const NetTransStats after = ReadStats(client());
    EXPECT_EQ(after.dataSent - before.dataSent, kFrames);
    EXPECT_EQ(after.extraCopiesSent - before.extraCopiesSent, extras);
  }
}

// Data from the server with repeats, adjacent and spaced, a number filled in
// below the highest, and its answer twice: by default every datagram that is
// not late is handed over; with duplicates dropped each number once.
TEST_F(VoiceOptionsTest, DuplicatesAreDroppedOnlyWhenAsked) {
  const std::vector<uint32_t> arrivals = {0, 1, 1, 3, 0, 4, 2, 2, 4, 5, 3};
  const std::vector<uint32_t> each_once = {0, 1, 3, 4, 2, 5};
  for (const uint32_t drop : {0u, 1u}) {
    SCOPED_TRACE(drop != 0 ? "dropped" : "handed over");
    if (drop != 0) {
      client()->Disconnect();
      recorder_ = std::make_unique<NotificationRecorder>();
      client()->SetUserInfo(recorder_->host_value(), kHost1, static_cast<uint32_t>(kUid),
                            static_cast<uint32_t>(kUid >> 32), kToken);
    }
    ASSERT_EQ(0, SetOption(QVNT_OPTION_DROP_DUPLICATES, drop));
    ASSERT_TRUE(Connect());
    const NetTransStats before = ReadStats(client());
    for (const uint32_t n : arrivals) server_->SendToClient(MakeData(500 + n, 1, n, 0, {0x11}));
    ASSERT_TRUE(WaitForStat(&NetTransStats::dataReceived, before.dataReceived + arrivals.size()));
    const std::vector<uint32_t>& expected = drop != 0 ? each_once : arrivals;
    ASSERT_TRUE(recorder_->WaitUntil(
        [&](const std::vector<Notification>& all) {
          size_t data = 0;
          for (const Notification& n : all) data += n.code == VOICE_NOTIFY_DATA ? 1 : 0;
          return data >= expected.size();
        },
        kWait));
    std::vector<uint32_t> handed;
    for (const Notification& n : recorder_->WithCode(VOICE_NOTIFY_DATA)) {
      handed.push_back(n.packet.hdrWord);
    }
    EXPECT_EQ(handed, expected);
    const NetTransStats after = ReadStats(client());
    EXPECT_EQ(after.duplicatesDropped - before.duplicatesDropped,
              drop != 0 ? arrivals.size() - each_once.size() : 0u);
    EXPECT_EQ(after.lateDrops - before.lateDrops, 0u);
  }
}

// A paced stream from the server, then number 2012 missing: it is asked for
// while an answer can come within the deadline after it was due (at about
// 50 ms, when 2013 shows the gap, and again 600 ms later, with room for a
// slow round trip on a busy machine), not after; with a 20 ms deadline not
// at all. Should it come anyway, it is handed over.
TEST_F(VoiceOptionsTest, NumbersAreAskedForOnlyWhileTheirAnswerCanBePlayed) {
  struct Case {
    uint32_t deadline_ms;
    size_t pairs;
    uint64_t past_deadline;
  } cases[] = {{0, 4, 0}, {1000, 2, 1}, {20, 0, 1}};
  ASSERT_EQ(0, SetOption(QVNT_OPTION_RESEND_ATTEMPTS, 4));
  ASSERT_EQ(0, SetOption(QVNT_OPTION_RESEND_INTERVAL_MS, 600));
  for (const Case& c : cases) {
    SCOPED_TRACE("deadline " + std::to_string(c.deadline_ms));
    ASSERT_EQ(0, SetOption(QVNT_OPTION_PLAYOUT_DEADLINE_MS, c.deadline_ms));
    Reconnect();
    const NetTransStats before = ReadStats(client());
    SendPaced(2000, 2011);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPaceMs));
    server_->SendToClient(MakeData(2013, 1, 2013, 0, {0x22}));
    // Long enough for all four requests without a deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_EQ(RequestPairs(2012), c.pairs);
    EXPECT_EQ(NumbersAskedFor().size(), c.pairs != 0 ? 1u : 0u);
    const NetTransStats after = ReadStats(client());
    EXPECT_EQ(after.numbersPastDeadline - before.numbersPastDeadline, c.past_deadline);
    EXPECT_EQ(after.earlyRequestsSent - before.earlyRequestsSent, 0u);
    server_->SendToClient(MakeData(2012, 1, 2012, 0, {0x22}));
    EXPECT_TRUE(HandedOver(2012));
  }
}

// When the stream stops, the next number is asked for early (no later
// datagram shows it missing), with one request rather than a pair, and a
// few after it, an interval apart, but
// none once the stream has been silent for four intervals; without the
// option, nothing. The number asked for then arrives and is not asked for
// again when its successor comes.
TEST_F(VoiceOptionsTest, AnOverdueNumberIsAskedForEarlyUntilTheStreamFallsSilent) {
  for (const uint32_t early : {0u, 1u}) {
    SCOPED_TRACE(early != 0 ? "early" : "default");
    ASSERT_EQ(0, SetOption(QVNT_OPTION_EARLY_REQUEST, early));
    Reconnect();
    const NetTransStats before = ReadStats(client());
    SendPaced(1000, 1011);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * kPaceMs));
    const std::set<uint32_t> asked = NumbersAskedFor();
    NetTransStats after = ReadStats(client());
    const uint64_t sent = after.earlyRequestsSent - before.earlyRequestsSent;
    if (early == 0) {
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(sent, 0u);
    } else {
      // On a busy machine a datagram of the stream may come late enough to
      // be asked for too; beyond the stream, three numbers at most.
      EXPECT_EQ(asked.count(1012), 1u);
      for (const uint32_t n : asked) EXPECT_TRUE(n >= 1000 && n <= 1014) << n;
      EXPECT_EQ(sent, asked.size());
      EXPECT_EQ(Requests(1012), 1u);  // a guess goes out once, not as a pair
    }
    // Silent: nothing more is asked for.
    server_->Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPaceMs));
    EXPECT_TRUE(NumbersAskedFor().empty());
    server_->SendToClient(MakeData(1012, 1, 1012, 0, {0x22}));
    server_->SendToClient(MakeData(1013, 1, 1013, 0, {0x22}));
    EXPECT_TRUE(HandedOver(1013));
    EXPECT_EQ(RequestPairs(1012), 0u);
    after = ReadStats(client());
    EXPECT_EQ(after.gaps - before.gaps, 0u);
  }
}

}  // namespace
}  // namespace qvtest
