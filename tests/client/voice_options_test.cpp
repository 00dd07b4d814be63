// The voice options: an extra copy of each data datagram K datagrams later,
// and dropping numbers already handed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

class VoiceOptionsTest : public ClientTest {};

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

}  // namespace
}  // namespace qvtest
