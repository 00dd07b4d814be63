// Stray data datagrams from the server's address (forged, or left over from
// an earlier session) cannot silence the client: a number far from the
// highest one, ahead or behind, waits on probation for its successor, so the
// real stream is never judged against a stray number for longer than one
// datagram.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;
constexpr uint8_t kReal = 0x11;
constexpr uint8_t kStray = 0xEE;
constexpr uint32_t kRealFrames = 40;

struct Stray {
  uint32_t before_frame;  // sent just before real frame number `before_frame` of the stream
  int64_t offset;         // its number: the real frame's number plus this
};

struct Case {
  const char* name;
  uint32_t first_number;  // the real stream's first number
  std::vector<Stray> strays;
};

class SelfHealingNumberingTest : public ClientTest {
 protected:
  // A new session with a fresh recorder, for the next case of a table.
  bool Reconnect() {
    client()->Disconnect();
    server_->Clear();
    recorder_ = std::make_unique<NotificationRecorder>();
    client()->SetUserInfo(recorder_->host_value(), kHost1, static_cast<uint32_t>(kUid),
                          static_cast<uint32_t>(kUid >> 32), kToken);
    return Connect();
  }

  // Plays the real stream with the strays among it; returns the real frames
  // (by their place in the stream) handed over to the host.
  std::vector<bool> Play(const Case& c) {
    uint64_t sent = ReadStats(client()).dataReceived;
    for (uint32_t i = 0; i < kRealFrames; ++i) {
      const uint32_t number = c.first_number + i;
      for (const Stray& s : c.strays) {
        if (s.before_frame != i) continue;
        server_->SendToClient(
            MakeData(static_cast<uint32_t>(number + s.offset), 1, 0, 0, {kStray}));
        ++sent;
      }
      server_->SendToClient(MakeData(number, 1, i, 0, {kReal}));
      ++sent;
    }
    EXPECT_TRUE(WaitForStat(&NetTransStats::dataReceived, sent, kWait));
    // A datagram is counted as it is taken, before it is handed over: the
    // last real frame's notification (data or late) marks the end.
    EXPECT_TRUE(recorder_->WaitUntil(
        [](const std::vector<Notification>& all) {
          for (const Notification& n : all) {
            if (n.packet.hdrWord == kRealFrames - 1 &&
                (n.code == VOICE_NOTIFY_LATE || n.payload == Bytes{kReal})) {
              return true;
            }
          }
          return false;
        },
        kWait));
    std::vector<bool> handed(kRealFrames, false);
    for (const Notification& n : recorder_->WithCode(VOICE_NOTIFY_DATA)) {
      if (n.payload == Bytes{kReal}) handed.at(n.packet.hdrWord) = true;
    }
    return handed;
  }
};

// After any one or two stray datagrams (far ahead, just ahead, behind,
// before or after the first real data), at most two real frames in sequence
// are lost, and every later real frame is handed over.
TEST_F(SelfHealingNumberingTest, StraysCostAtMostTwoFramesWhateverTheirNumbers) {
  const Case cases[] = {
      {"two forged in sequence far ahead", 100, {{10, 500000}, {10, 500001}}},
      {"one forged 3000 ahead", 100, {{10, 3000}}},
      {"one forged 2999 ahead", 100, {{10, 2999}}},
      {"one forged just ahead", 100, {{10, 5}}},
      {"one forged between Connect and the first real data", 0, {{0, 700000}}},
      {"one forged first, just ahead of the real data", 0, {{0, 20}}},
      {"one forged first, below the real data", 5000, {{0, -4000}}},
      {"one forged far behind", 5000, {{10, -1000}}},
      {"two forged in sequence far behind", 5000, {{10, -1000}, {10, -999}}},
      {"far ahead, then far behind", 5000, {{10, 500000}, {11, -2000}}},
      {"two apart, both 3000 ahead", 100, {{10, 3000}, {20, 3000}}},
      // Just ahead: the client asks for the real stream's next numbers.
      {"two just ahead, the second beyond the first", 100, {{3, 17}, {5, 32}}},
      {"two just ahead in sequence", 100, {{1, 17}, {1, 18}}},
      {"two just ahead in sequence, a real frame between", 100, {{1, 17}, {2, 17}}},
      {"two just ahead, back to back", 100, {{3, 20}, {3, 37}}},
      {"forged first, then another far ahead", 0, {{0, 9000}, {5, 600000}}},
      {"two forged far ahead, not in sequence", 100, {{10, 500000}, {10, 700000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Reconnect());
    const std::vector<bool> handed = Play(c);
    uint32_t last_stray = 0;
    for (const Stray& s : c.strays) last_stray = std::max(last_stray, s.before_frame);
    std::string lost;
    uint32_t lost_in_a_row = 0;
    for (uint32_t i = 0; i < kRealFrames; ++i) {
      if (handed[i]) {
        lost_in_a_row = 0;
        continue;
      }
      lost += std::to_string(i) + " ";
      EXPECT_LT(i, last_stray + 2) << "lost after the strays: " << lost;
      EXPECT_LE(++lost_in_a_row, 2u) << lost;
    }
    EXPECT_TRUE(handed[kRealFrames - 1]) << lost;
  }
}

// A number far behind waits for its successor through one datagram of the
// present numbering, which is handed over meanwhile; at the second it is late.
TEST_F(SelfHealingNumberingTest, AFarBehindDatagramNotConfirmedIsLateTwoDatagramsLater) {
  ASSERT_TRUE(Connect());
  server_->SendToClient(MakeData(100, 1, 0, 0, {kReal}));
  server_->SendToClient(MakeData(50, 1, 0, 0, {kStray}));  // not asked for: held
  server_->SendToClient(MakeData(101, 1, 0, 0, {kReal}));
  ASSERT_TRUE(recorder_->WaitForCount(2, kWait));
  ASSERT_TRUE(WaitForStat(&NetTransStats::dataReceived, 3));
  EXPECT_TRUE(recorder_->WithCode(VOICE_NOTIFY_LATE).empty());
  server_->SendToClient(MakeData(102, 1, 0, 0, {kReal}));
  ASSERT_TRUE(recorder_->WaitForCount(4, kWait));
  const std::vector<Notification> all = recorder_->All();
  EXPECT_EQ(all[1].code, VOICE_NOTIFY_DATA);
  EXPECT_EQ(all[1].number, 101u);
  EXPECT_EQ(all[2].code, VOICE_NOTIFY_LATE);
  EXPECT_EQ(all[2].packet.hdrWord, 50u);
  EXPECT_EQ(all[2].number, 101u);
  EXPECT_EQ(all[3].code, VOICE_NOTIFY_DATA);
  EXPECT_EQ(all[3].number, 102u);
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.lateDrops, 1u);
  EXPECT_EQ(stats.renumberings, 0u);
  EXPECT_EQ(logger_->Count(L"Data datagram far behind held back[seq:50 highest:100]"), 1u);
}

struct LateAnswerCase {
  const char* name;
  std::vector<uint32_t> before;  // sent before the late answers 11 and 12
  uint64_t late;
  uint64_t renumberings;
};

// Answers to requests of ours that come too late are late at once while the
// highest number is backed by its predecessor: 12 after 11 renumbers nothing.
// Below a lone highest number (which may be a stray just ahead of the real
// stream) they are candidates like any other number far behind.
TEST_F(SelfHealingNumberingTest, ALateAnswerToOurOwnRequestIsLateAtOnceBelowABackedHighest) {
  const LateAnswerCase cases[] = {
      // 11 and 12 are asked for after 13, 24..39 after 40.
      {"highest backed by its predecessor", {10, 13, 40, 41}, 2, 0},
      {"lone highest", {10, 13, 40}, 0, 1},
  };
  for (const LateAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Reconnect());
    const NetTransStats start = ReadStats(client());  // the counters run on across sessions
    for (uint32_t n : c.before) server_->SendToClient(MakeData(n, 1, 0, 0, {kReal}));
    server_->SendToClient(MakeData(11, 1, 0, 0, {kReal}));
    server_->SendToClient(MakeData(12, 1, 0, 0, {kReal}));
    // Two gaps, then one for each of 11 and 12.
    ASSERT_TRUE(recorder_->WaitForCount(c.before.size() + 4, kWait));
    const NetTransStats stats = ReadStats(client());
    EXPECT_EQ(stats.lateDrops - start.lateDrops, c.late);
    EXPECT_EQ(stats.renumberings - start.renumberings, c.renumberings);
    const Notification last = recorder_->All().back();
    EXPECT_EQ(last.code, c.late != 0 ? VOICE_NOTIFY_LATE : VOICE_NOTIFY_DATA);
    EXPECT_EQ(last.packet.hdrWord, c.late != 0 ? 12u : 0u);
  }
}

// A server that restarts its numbering below the highest number: the new
// numbering's first datagram waits for its successor, which confirms it,
// whether the first lands 16 below the highest (the successor then lies
// within the window) or further down. Neither is lost, nothing is asked for.
TEST_F(SelfHealingNumberingTest, ABackwardsRenumberingIsConfirmedByItsSuccessorFrom16Below) {
  for (const uint32_t below : {16u, 17u, 40u}) {
    SCOPED_TRACE(below);
    ASSERT_TRUE(Reconnect());
    const NetTransStats start = ReadStats(client());
    server_->SendToClient(MakeData(100, 1, 0, 0, {kReal}));
    server_->SendToClient(MakeData(101, 1, 1, 0, {kReal}));
    const uint32_t restart = 101 - below;
    for (uint32_t i = 0; i < 3; ++i) {
      server_->SendToClient(MakeData(restart + i, 1, 2 + i, 0, {kReal}));
    }
    ASSERT_TRUE(recorder_->WaitForCount(5, kWait));
    ASSERT_TRUE(WaitForStat(&NetTransStats::dataReceived, start.dataReceived + 5));
    std::vector<uint32_t> frames;
    for (const Notification& n : recorder_->All()) {
      EXPECT_EQ(n.code, VOICE_NOTIFY_DATA);
      frames.push_back(n.packet.hdrWord);
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    const NetTransStats stats = ReadStats(client());
    EXPECT_EQ(stats.renumberings - start.renumberings, 1u);
    EXPECT_EQ(stats.lateDrops - start.lateDrops, 0u);
    EXPECT_EQ(stats.resendRequestsSent - start.resendRequestsSent, 0u);
  }
}

// A server (or a machine) that holds its answers back while numbers keep
// going missing: the answers come when their numbers are long late, often
// while the number just below the highest is missing too. However they
// fall, they are late; no stray was sent, so nothing is renumbered. Held
// for 2 s, a hundred numbers are asked for before the first answer comes
// (a test server under 64-bit Wine on a busy machine held them that long).
TEST_F(SelfHealingNumberingTest, LateAnswersNeverRenumber) {
  for (const uint32_t delay_ms : {400u, 2000u}) {
    SCOPED_TRACE("answers held back " + std::to_string(delay_ms) + " ms");
    server_->SetResponder([](const Datagram& d) -> std::vector<Bytes> {
      if (d.kind() == 234) return UdpTestServer::AnswerConnect(d);
      if (d.kind() == 238) return {MakeData(d.number(), 1, d.number(), 0, {kReal})};
      return {};
    });
    server_->SetAnswerDelay(0);
    ASSERT_TRUE(Reconnect());
    server_->SetAnswerDelay(delay_ms);
    const NetTransStats before = ReadStats(client());
    constexpr uint32_t kFrames = 300;
    const auto start = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
      // Two in a row of every four go missing: they are asked for together,
      // and their answers come back together, in sequence.
      if (i % 4 == 1 || i % 4 == 2) continue;
      server_->SendToClient(MakeData(1000 + i, 1, i, 0, {kReal}));
      ++sent;
    }
    // The last answers come after the stream has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms + 400));
    const NetTransStats stats = ReadStats(client());
    EXPECT_EQ(stats.renumberings - before.renumberings, 0u);
    EXPECT_GT(stats.lateDrops - before.lateDrops, kFrames / 4);  // the answers did come late
    EXPECT_GE(stats.dataHandedOver - before.dataHandedOver, sent);
  }
}

}  // namespace
}  // namespace qvtest
