// The keep-alive thread, with the interval shortened through the test seam.
#include <gtest/gtest.h>

#include "client/testing/seams.h"
#include "platform/clock.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

class KeepAliveTest : public ClientTest {};

TEST_F(KeepAliveTest, PairsOfKeepAlivesFollowTheInterval) {
  qvnet::testing::SetKeepAliveInterval(client(), 400);
  const uint32_t connected = qvplatform::TickCount();
  ASSERT_TRUE(Connect());
  // Data traffic does not move the timer.
  for (uint8_t i = 0; i < 5; ++i) SendPayload({i});
  std::vector<Datagram> pairs;
  for (int i = 0; i < 4; ++i) pairs.push_back(NextOfKind(236, 10000));
  for (const Datagram& d : pairs) {
    EXPECT_EQ(d.bytes.size(), 18u);
    EXPECT_EQ(d.bytes[1], 0);
    EXPECT_EQ(UidOf(d.bytes), kUid);
    EXPECT_TRUE(SignatureValid(d.bytes, kToken));
  }
  // The pair leaves together, the next pair an interval later; ticks may be
  // coarse (16 ms) and a loaded machine late, never early.
  EXPECT_GE(pairs[0].tick - connected, 380u);
  EXPECT_LT(pairs[1].tick - pairs[0].tick, 200u);
  EXPECT_GE(pairs[2].tick - pairs[0].tick, 380u);
  EXPECT_LT(pairs[3].tick - pairs[2].tick, 200u);
  EXPECT_TRUE(logger_->WaitFor(L"Timer thread start", 1000));
}

TEST_F(KeepAliveTest, NoKeepAliveBeforeTheIntervalAndDisconnectEndsTheWaitAtOnce) {
  ASSERT_TRUE(Connect());  // the real interval: a minute
  EXPECT_TRUE(NoneOfKind(236, 1500));
  const uint32_t before = qvplatform::TickCount();
  client()->Disconnect();
  EXPECT_LT(qvplatform::TickCount() - before, 2000u);
  EXPECT_EQ(1u, logger_->Count(L"Timeout thread end[0]"));
  EXPECT_EQ(1u, logger_->Count(L"Receive thread end"));
  qvutil::logimpl::LogEvent event;
  ASSERT_TRUE(logger_->Find(L"Timeout thread end[0]", &event));
  EXPECT_EQ(event.m_strSubCategory, L"CRecvProcess");
  EXPECT_EQ(event.m_strSummary, L"Run");
  EXPECT_EQ(event.m_nLevel, 1);
}

}  // namespace
}  // namespace qvtest
