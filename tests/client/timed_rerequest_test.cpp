// INetTransOptions and timed re-requests: a missing number is asked for again
// while it can still be handed over, as often as the host allows, and never
// once it has arrived or fallen out of reach.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;

INetTransOptions* OptionsOf(INetTransCOM* client) {
  const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
  INetTransOptions* options = nullptr;
  EXPECT_EQ(QVNT_S_OK, client->QueryInterface(&iid, reinterpret_cast<void**>(&options)));
  return options;
}

class TimedRerequestTest : public ClientTest {
 protected:
  // The arrival times of the request pairs for `number` so far (the first
  // copy of each).
  std::vector<uint32_t> RequestTicks(uint32_t number) { return PairTicks(server_->All(), number); }
  static std::vector<uint32_t> PairTicks(const std::vector<Datagram>& all, uint32_t number) {
    std::vector<uint32_t> ticks;
    for (const Datagram& d : all) {
      if (d.kind() == 238 && d.number() == number) ticks.push_back(d.tick);
    }
    std::vector<uint32_t> pairs;
    for (size_t i = 0; i < ticks.size(); i += 2) pairs.push_back(ticks[i]);
    return pairs;
  }

  void SetAttempts(uint32_t attempts, uint32_t interval_ms) {
    EXPECT_EQ(0, SetOption(QVNT_OPTION_RESEND_ATTEMPTS, attempts));
    EXPECT_EQ(0, SetOption(QVNT_OPTION_RESEND_INTERVAL_MS, interval_ms));
  }
};

TEST_F(TimedRerequestTest, OptionsAreAThirdInterfaceWithCheckedValues) {
  INetTransOptions* options = OptionsOf(client());
  ASSERT_NE(options, nullptr);
  uint32_t value = 99;
  EXPECT_EQ(0, options->GetOption(QVNT_OPTION_RESEND_ATTEMPTS, &value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(0, options->GetOption(QVNT_OPTION_RESEND_INTERVAL_MS, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(0, options->GetOption(QVNT_OPTION_LIBRARY_VERSION, &value));
  EXPECT_EQ(value, static_cast<uint32_t>(QVNT_VERSION_MAJOR << 16 | QVNT_VERSION_MINOR << 8 |
                                         QVNT_VERSION_PATCH));

  struct Case {
    uint32_t option, value;
    int32_t result;
  } cases[] = {
      {QVNT_OPTION_RESEND_ATTEMPTS, 0, -1},        {QVNT_OPTION_RESEND_ATTEMPTS, 17, -1},
      {QVNT_OPTION_RESEND_ATTEMPTS, 16, 0},        {QVNT_OPTION_RESEND_ATTEMPTS, 4, 0},
      {QVNT_OPTION_RESEND_INTERVAL_MS, 10001, -1}, {QVNT_OPTION_RESEND_INTERVAL_MS, 25, 0},
      {QVNT_OPTION_LIBRARY_VERSION, 1, -1},        {0, 1, -1},
      {QVNT_OPTION_VERIFY_SERVER, 2, -1},          {QVNT_OPTION_VERIFY_SERVER, 1, 0},
      {QVNT_OPTION_VERIFY_SERVER, 0, 0},           {QVNT_OPTION_EXTRA_COPY_DISTANCE, 1, -1},
      {QVNT_OPTION_EXTRA_COPY_DISTANCE, 16, -1},   {QVNT_OPTION_EXTRA_COPY_DISTANCE, 2, 0},
      {QVNT_OPTION_EXTRA_COPY_DISTANCE, 15, 0},    {QVNT_OPTION_EXTRA_COPY_DISTANCE, 0, 0},
      {QVNT_OPTION_DROP_DUPLICATES, 2, -1},        {QVNT_OPTION_DROP_DUPLICATES, 1, 0},
      {QVNT_OPTION_DROP_DUPLICATES, 0, 0},         {QVNT_OPTION_PLAYOUT_DEADLINE_MS, 19, -1},
      {QVNT_OPTION_PLAYOUT_DEADLINE_MS, 2001, -1}, {QVNT_OPTION_PLAYOUT_DEADLINE_MS, 20, 0},
      {QVNT_OPTION_PLAYOUT_DEADLINE_MS, 2000, 0},  {QVNT_OPTION_PLAYOUT_DEADLINE_MS, 0, 0},
      {QVNT_OPTION_EARLY_REQUEST, 2, -1},          {QVNT_OPTION_EARLY_REQUEST, 1, 0},
      {QVNT_OPTION_EARLY_REQUEST, 0, 0},           {9, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " = " << c.value);
    uint32_t before = 0;
    options->GetOption(c.option, &before);
    EXPECT_EQ(c.result, options->SetOption(c.option, c.value));
    uint32_t after = 0;
    options->GetOption(c.option, &after);
    EXPECT_EQ(after, c.result == 0 ? c.value : before);
  }
  EXPECT_EQ(-1, options->GetOption(QVNT_OPTION_RESEND_ATTEMPTS, nullptr));
  EXPECT_EQ(-1, options->GetOption(77, &value));

  // The same object and reference count as the other interfaces.
  INetTransStats* stats = nullptr;
  const QVNetTransIID stats_iid = QVNT_IID_INETTRANSSTATS_INIT;
  ASSERT_EQ(QVNT_S_OK, options->QueryInterface(&stats_iid, reinterpret_cast<void**>(&stats)));
  INetTransCOM* back = nullptr;
  const QVNetTransIID com_iid = QVNT_IID_INETTRANSCOM_INIT;
  ASSERT_EQ(QVNT_S_OK, options->QueryInterface(&com_iid, reinterpret_cast<void**>(&back)));
  EXPECT_EQ(back, client());
  INetTransOptions* again = nullptr;
  const QVNetTransIID options_iid = QVNT_IID_INETTRANSOPTIONS_INIT;
  ASSERT_EQ(QVNT_S_OK, stats->QueryInterface(&options_iid, reinterpret_cast<void**>(&again)));
  EXPECT_EQ(again, options);
  EXPECT_EQ(again->Release(), 4u);
  EXPECT_EQ(back->Release(), 3u);
  EXPECT_EQ(stats->Release(), 2u);
  EXPECT_EQ(options->Release(), 1u);
}

TEST_F(TimedRerequestTest, ByDefaultANumberIsAskedForOnce) {
  ASSERT_TRUE(Connect());
  server_->SendToClient(MakeData(1, 1, 0, 0, {1}));
  server_->SendToClient(MakeData(3, 1, 0, 0, {3}));
  ASSERT_TRUE(WaitForStat(&NetTransStats::resendRequestsSent, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(RequestTicks(2).size(), 1u);
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.reRequestsSent, 0u);
  EXPECT_GT(stats.size, offsetof(NetTransStats, smoothedRoundTripMs));
}

TEST_F(TimedRerequestTest, AnUnansweredNumberIsAskedForAgainUntilItArrives) {
  // The server answers a number's third request only.
  std::atomic<int> asked{0};
  server_->SetResponder([&](const Datagram& d) -> std::vector<Bytes> {
    if (d.kind() == 234) return UdpTestServer::AnswerConnect(d);
    if (d.kind() == 238 && d.number() == 2 && ++asked == 5) {  // the third pair's first copy
      return {MakeData(2, 1, 0, 0, {2})};
    }
    return {};
  });
  // Long enough for the answer to arrive before a fourth request falls due,
  // also from this test server under Wine on a busy machine (at 40 ms a
  // fourth pair went out there now and then, as it should for a late answer).
  SetAttempts(5, 200);
  ASSERT_TRUE(Connect());
  server_->SendToClient(MakeData(1, 1, 0, 0, {1}));
  server_->SendToClient(MakeData(3, 1, 0, 0, {3}));
  ASSERT_TRUE(WaitForStat(&NetTransStats::numbersRecovered, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<uint32_t> ticks = RequestTicks(2);
  ASSERT_EQ(ticks.size(), 3u);  // not asked for again once it arrived
  for (size_t i = 1; i < ticks.size(); ++i) {
    // Paced by the 200 ms interval: the times are those of arrival, and one
    // request held up on a busy machine (or under Wine) shortens the next gap.
    EXPECT_GE(ticks[i] - ticks[i - 1], 20u);
    EXPECT_LT(ticks[i] - ticks[i - 1], 2000u);
  }
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.resendRequestsSent, 1u);
  EXPECT_EQ(stats.reRequestsSent, 2u);
  EXPECT_EQ(stats.numbersRecovered, 1u);
  EXPECT_EQ(stats.numbersRecoveredLater, 1u);
  EXPECT_EQ(stats.numbersGivenUp, 0u);
  std::vector<uint32_t> numbers;
  for (const Notification& n : recorder_->WithCode(VOICE_NOTIFY_DATA)) numbers.push_back(n.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 2}));
}

TEST_F(TimedRerequestTest, AttemptsAreBoundedAndEndWhenTheNumberIsOutOfReach) {
  SetAttempts(3, 20);
  ASSERT_TRUE(Connect());
  server_->SendToClient(MakeData(1, 1, 0, 0, {1}));
  server_->SendToClient(MakeData(3, 1, 0, 0, {3}));  // 2 missing, never answered
  server_->SendToClient(MakeData(5, 1, 0, 0, {5}));  // 4 missing
  ASSERT_TRUE(WaitForStat(&NetTransStats::reRequestsSent, 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(RequestTicks(2).size(), 3u);
  EXPECT_EQ(RequestTicks(4).size(), 3u);
  EXPECT_EQ(ReadStats(client()).numbersGivenUp, 0u);   // still in reach
  server_->SendToClient(MakeData(19, 1, 0, 0, {19}));  // 2 is now 17 below, 4 is 15
  ASSERT_TRUE(WaitForStat(&NetTransStats::numbersGivenUp, 1));
  NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.numbersGivenUp, 1u);
  EXPECT_EQ(stats.numbersRecovered, 0u);

  // With the interval adaptive the requests keep their pace by the round
  // trip measured on the handshake: at least 10 ms apart.
  client()->Disconnect();
  server_->Clear();
  SetAttempts(4, 0);
  ASSERT_TRUE(Connect());
  const uint64_t before = ReadStats(client()).reRequestsSent;
  server_->SendToClient(MakeData(1, 1, 0, 0, {1}));
  server_->SendToClient(MakeData(3, 1, 0, 0, {3}));
  // On a busy machine under Wine the handshake's sample can read hundreds of
  // ms, and the waits then double as they run out: give them time.
  constexpr uint32_t kBackedOffWait = 20000;
  ASSERT_TRUE(WaitForStat(&NetTransStats::reRequestsSent, before + 3, kBackedOffWait));
  // The client counts a request before it goes out: wait for the last pair.
  server_->WaitUntil([](const std::vector<Datagram>& all) { return PairTicks(all, 2).size() >= 4; },
                     kBackedOffWait);
  const std::vector<uint32_t> ticks = RequestTicks(2);
  ASSERT_EQ(ticks.size(), 4u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 5u);
  stats = ReadStats(client());
  EXPECT_LT(stats.smoothedRoundTripMs, 1000u);
}

// The counters add up under loss, whatever the number of attempts: every
// number asked for ends recovered or given up, and a number that never
// arrives costs attempts - 1 further requests, as long as the budget for
// repeats lasts (16, refilled by what answered numbers took). Numbers 2..5
// are missing; the server answers 2 at its first request, 3 at its third, 4
// and 5 never.
TEST_F(TimedRerequestTest, CountersAddUpUnderLoss) {
  std::mutex mutex;
  std::map<uint32_t, int> copies;  // request datagrams per number
  const std::map<uint32_t, int> answer_at_pair = {{2, 1}, {3, 3}};
  server_->SetResponder([&](const Datagram& d) -> std::vector<Bytes> {
    if (d.kind() == 234) return UdpTestServer::AnswerConnect(d);
    if (d.kind() != 238) return {};
    std::lock_guard<std::mutex> lock(mutex);
    const auto answer = answer_at_pair.find(d.number());
    // Answered on the first copy of the pair named.
    if (++copies[d.number()] == 2 * (answer == answer_at_pair.end() ? 0 : answer->second) - 1) {
      return {MakeData(d.number(), 1, 0, 0, {static_cast<uint8_t>(d.number())})};
    }
    return {};
  });
  struct Case {
    uint32_t attempts;
    uint64_t re_requests, recovered, recovered_later, given_up;
  } cases[] = {
      {1, 0, 1, 0, 3},          // only 2 comes back
      {4, 2 + 3 + 3, 2, 1, 2},  // 3 on its third request; 4 and 5 cost 3 each
      // 3's answer gives its 3 back; 4 and 5 then share the rest: 2 + 17.
      {16, 2 + 17, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attempts << " attempts");
    client()->Disconnect();
    server_->Clear();
    {
      std::lock_guard<std::mutex> lock(mutex);
      copies.clear();
    }
    // Requests 150 ms apart: an answer is never so late on a busy machine
    // that one more request goes out before it arrives.
    SetAttempts(c.attempts, 150);
    ASSERT_TRUE(Connect());
    const NetTransStats before = ReadStats(client());
    server_->SendToClient(MakeData(1, 1, 0, 0, {1}));
    server_->SendToClient(MakeData(6, 1, 0, 0, {6}));
    ASSERT_TRUE(WaitForStat(&NetTransStats::resendRequestsSent, before.resendRequestsSent + 4));
    ASSERT_TRUE(
        WaitForStat(&NetTransStats::reRequestsSent, before.reRequestsSent + c.re_requests, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // nothing more is asked
    // 7..22 in order, no gap: 5 falls 17 below the highest.
    for (uint32_t number = 7; number <= 22; ++number) {
      server_->SendToClient(MakeData(number, 1, 0, 0, {static_cast<uint8_t>(number)}));
    }
    ASSERT_TRUE(
        WaitForStat(&NetTransStats::numbersGivenUp, before.numbersGivenUp + c.given_up, kWait));
    ASSERT_TRUE(WaitForStat(&NetTransStats::dataHandedOver,
                            before.dataHandedOver + 18 + c.recovered, kWait));
    const NetTransStats after = ReadStats(client());
    EXPECT_EQ(after.resendRequestsSent - before.resendRequestsSent, 4u);
    EXPECT_EQ(after.reRequestsSent - before.reRequestsSent, c.re_requests);
    EXPECT_EQ(after.numbersRecovered - before.numbersRecovered, c.recovered);
    EXPECT_EQ(after.numbersRecoveredLater - before.numbersRecoveredLater, c.recovered_later);
    EXPECT_EQ(after.numbersGivenUp - before.numbersGivenUp, c.given_up);
    EXPECT_EQ(after.numbersRecovered + after.numbersGivenUp - before.numbersRecovered -
                  before.numbersGivenUp,
              after.resendRequestsSent - before.resendRequestsSent);
  }
}

// With logging on, what the client did about losses is told at Debug level:
// the round trip of the handshake, a gap and what was asked for, a number
// recovered, a number given up, a renumbering.
TEST_F(TimedRerequestTest, LossesAreToldInDebugRecords) {
  server_->SetResponder([&](const Datagram& d) -> std::vector<Bytes> {
    if (d.kind() == 234) return UdpTestServer::AnswerConnect(d);
    if (d.kind() == 238 && d.number() == 2) return {MakeData(2, 1, 0, 0, {2})};
    return {};  // 4 is never answered
  });
  SetAttempts(3, 20);
  ASSERT_TRUE(Connect());
  for (uint32_t number : {1u, 3u, 5u}) server_->SendToClient(MakeData(number, 1, 0, 0, {1}));
  // 4's three pairs of requests, then 4 falls out of reach.
  ASSERT_TRUE(server_->WaitUntil(
      [](const std::vector<Datagram>& all) { return PairTicks(all, 4).size() >= 3; }, kWait));
  for (uint32_t number = 6; number <= 20; ++number) {
    server_->SendToClient(MakeData(number, 1, 0, 0, {1}));
  }
  ASSERT_TRUE(WaitForStat(&NetTransStats::numbersGivenUp, 1));
  server_->SendToClient(MakeData(5000, 1, 0, 0, {1}));  // far ahead, confirmed by
  server_->SendToClient(MakeData(5001, 1, 0, 0, {1}));  // its successor
  ASSERT_TRUE(WaitForStat(&NetTransStats::renumberings, 1));

  const std::vector<qvutil::logimpl::LogEvent> events = logger_->Events();
  auto logged = [&](const std::wstring& start) {
    size_t count = 0;
    for (const qvutil::logimpl::LogEvent& event : events) {
      if (event.m_strDetail.rfind(start, 0) != 0) continue;
      ++count;
      EXPECT_EQ(event.m_nLevel, qvutil::logimpl::kLogDebug);
      EXPECT_EQ(event.m_strSubCategory, L"CConnection");
    }
    return count;
  };
  EXPECT_GE(logged(L"Round trip estimate [smoothed:"), 1u);  // the handshake's, and maybe 2's
  EXPECT_EQ(1u, logged(L"Gap before [seq:3] after [highest:1]: 1 missing, asking for [2..2]"));
  EXPECT_EQ(1u, logged(L"Gap before [seq:5] after [highest:3]: 1 missing, asking for [4..4]"));
  EXPECT_EQ(1u, logged(L"Number recovered [seq:2] on request "));
  EXPECT_EQ(1u, logged(L"Number given up [seq:4] after 3 requests, highest now 20"));
  EXPECT_EQ(1u, logged(L"Server renumbered [highest:20, now 5000 then 5001]"));
}

// One datagram 3000 ahead (within the jump limit: a stray or a forgery from
// the server's address), then silence: it makes the client ask for the 15
// numbers below it, and the repeats for numbers that nothing answers stop
// when the budget is spent, not after 15 x 16 pairs.
TEST_F(TimedRerequestTest, NumbersNothingAnswersCostABoundedNumberOfRequests) {
  SetAttempts(16, 20);
  ASSERT_TRUE(Connect());
  server_->SendToClient(MakeData(100, 1, 0, 0, {1}));
  server_->SendToClient(MakeData(3100, 1, 0, 0, {2}));
  // 15 attempts 20 ms apart would take 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  size_t requests = 0;
  for (const Datagram& d : server_->All()) requests += d.kind() == 238 ? 1 : 0;
  EXPECT_LE(requests, 64u);
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.resendRequestsSent, 15u);
  EXPECT_EQ(requests, 2 * (stats.resendRequestsSent + stats.reRequestsSent));
  std::printf("[          ] %zu request datagrams\n", requests);
}

}  // namespace
}  // namespace qvtest
