// INetTransStats: reached through QueryInterface and back, and every counter
// moved by the traffic it counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "client/testing/seams.h"
#include "platform/testing/fault_injection.h"
#include "platform/udp_socket.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"
#include "util/logging/dropped_records.h"

namespace qvtest {
namespace {

class StatsTest : public ClientTest {};

// QVNT_STATS_COUNTERS names every counter once, in the record's order, from
// byte 16 to the end: a counter added to the record and not to the list (or
// listed out of order) fails here.
TEST(StatsCounterList, NamesEveryCounterInOrder) {
  std::vector<size_t> offsets;
#define QVNT_TEST_OFFSET(name) offsets.push_back(offsetof(NetTransStats, name));
  QVNT_STATS_COUNTERS(QVNT_TEST_OFFSET)
#undef QVNT_TEST_OFFSET
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.front(), 16u);
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(offsets[i], 16u + 8u * i) << "counter " << i << " of the list";
  }
  EXPECT_EQ(sizeof(NetTransStats), 16u + 8u * offsets.size());
}

TEST_F(StatsTest, IsASecondInterfaceOfTheSameObject) {
  const QVNetTransIID stats_iid = QVNT_IID_INETTRANSSTATS_INIT;
  const QVNetTransIID own_iid = QVNT_IID_INETTRANSCOM_INIT;
  const QVNetTransIID unknown_iid = QVNT_IID_IUNKNOWN_INIT;
  void* raw = nullptr;
  ASSERT_EQ(QVNT_S_OK, client()->QueryInterface(&stats_iid, &raw));
  INetTransStats* stats = static_cast<INetTransStats*>(raw);
  ASSERT_NE(stats, nullptr);
  EXPECT_NE(raw, static_cast<void*>(client()));
  // One count for the object: 1 (ours) + 1 (the query).
  EXPECT_EQ(3u, stats->AddRef());
  EXPECT_EQ(2u, stats->Release());

  for (const QVNetTransIID* iid : {&own_iid, &unknown_iid}) {
    void* back = nullptr;
    EXPECT_EQ(QVNT_S_OK, stats->QueryInterface(iid, &back));
    EXPECT_EQ(back, static_cast<void*>(client()));
    EXPECT_EQ(2u, client()->Release());
  }
  void* again = nullptr;
  EXPECT_EQ(QVNT_S_OK, stats->QueryInterface(&stats_iid, &again));
  EXPECT_EQ(again, raw);
  EXPECT_EQ(2u, stats->Release());
  QVNetTransIID other = stats_iid;
  other.Data1 ^= 1;
  EXPECT_EQ(QVNT_E_NOINTERFACE, stats->QueryInterface(&other, &again));
  EXPECT_EQ(again, nullptr);

  // The record's size says what the host knows, and comes back as what was
  // filled; whole fields only.
  EXPECT_EQ(-1, stats->GetStats(nullptr));
  NetTransStats record;
  std::memset(&record, 0xEE, sizeof(record));
  record.size = 15;
  EXPECT_EQ(-1, stats->GetStats(&record));
  record.size = offsetof(NetTransStats, secondCopiesSent) + 4;  // ends inside a counter
  EXPECT_EQ(0, stats->GetStats(&record));
  EXPECT_EQ(record.size, offsetof(NetTransStats, secondCopiesSent));
  EXPECT_EQ(record.connected, 0u);
  EXPECT_EQ(record.dataSent, 0u);
  EXPECT_EQ(record.secondCopiesSent, 0xEEEEEEEEEEEEEEEEull);  // untouched
  record.size = 4096;                                         // a host from a later version
  EXPECT_EQ(0, stats->GetStats(&record));
  EXPECT_EQ(record.size, sizeof(NetTransStats));

  // The interface keeps the object alive on its own.
  INetTransCOM* own = client();
  EXPECT_EQ(1u, own->Release());
  client_ = nullptr;
  EXPECT_EQ(0u, stats->Release());
}

TEST_F(StatsTest, EveryCounterMoves) {
  qvnet::testing::SetKeepAliveInterval(client(), 200);
  ASSERT_TRUE(Connect());
  const qvplatform::Ipv4Endpoint client_port = server_->LastClient();
  NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.connected, 1u);
  EXPECT_EQ(stats.receiveLoopRunning, 1u);
  EXPECT_NE(stats.lastServerDatagramTick, 0u);  // the connect response

  // Sending: two data datagrams, the second preceded by the first's copy.
  ASSERT_EQ(0, SendPayload({1}));
  ASSERT_EQ(0, SendPayload({2}));
  // The server asks for datagram 1 (kept) and 9 (never sent).
  server_->SendToClient(MakeResendRequest(1));
  server_->SendToClient(MakeResendRequest(9));
  // Data 1, 3 (a gap: 2 asked for), 30 (15 asked for), 5 (late).
  for (uint32_t n : {1u, 3u, 30u, 5u}) server_->SendToClient(MakeData(n, 0, 0, 0, {1}));
  // A jump that is not confirmed, then one that is.
  for (uint32_t n : {10000u, 31u, 50000u, 50001u}) server_->SendToClient(MakeData(n, 0, 0, 0, {1}));
  // Faults.
  ForeignSocket foreign;
  foreign.SendTo(client_port, MakeData(2, 0, 0, 0, {1}));
  Bytes short_data = MakeData(40, 0, 0, 0, {});
  short_data.pop_back();
  server_->SendToClient(Bytes(9, 237));  // bad length
  server_->SendToClient(short_data);
  server_->SendToClient(Bytes(30, 0x01));  // unknown kind
  ASSERT_TRUE(WaitForStat(&NetTransStats::droppedUnknownKind, 1));
  qvplatform::testing::FailNextReceives(qvnet::testing::SocketOf(client()), 2, true);
  server_->SendToClient(MakeData(50052, 0, 0, 0, {1}));  // a gap in the new numbering
  ASSERT_TRUE(WaitForStat(&NetTransStats::receiveErrors, 2));
  ASSERT_TRUE(WaitForStat(&NetTransStats::keepAlivesSent, 2, 10000));
  ASSERT_TRUE(WaitForStat(&NetTransStats::dataReceived, 9));
  // The last datagram is counted as received before its gap's requests go out.
  ASSERT_TRUE(WaitForStat(&NetTransStats::resendRequestsSent, 1u + 15u + 15u));

  stats = ReadStats(client());
  EXPECT_EQ(stats.dataSent, 2u);
  EXPECT_EQ(stats.secondCopiesSent, 1u);
  EXPECT_EQ(stats.resendRequestsReceived, 2u);
  EXPECT_EQ(stats.resendRequestsServed, 1u);
  EXPECT_EQ(stats.resendRequestsNotServed, 1u);
  EXPECT_EQ(stats.dataReceived, 9u);    // 1 3 30 5 10000 31 50000 50001 50052
  EXPECT_EQ(stats.dataHandedOver, 7u);  // 1 3 30 31 50000 50001 50052
  EXPECT_EQ(stats.gaps, 3u);            // at 3, at 30, at 50052
  EXPECT_EQ(stats.resendRequestsSent, 1u + 15u + 15u);
  EXPECT_EQ(stats.lateDrops, 1u);
  // The system drops it: the socket is connected to the server (the
  // client's own check is shown in sender_check_test).
  EXPECT_EQ(stats.droppedForeignSender, 0u);
  EXPECT_EQ(stats.droppedBadLength, 1u);
  EXPECT_EQ(stats.droppedShortData, 1u);
  EXPECT_EQ(stats.droppedUnknownKind, 1u);
  EXPECT_EQ(stats.droppedJump, 1u);
  EXPECT_EQ(stats.renumberings, 1u);
  EXPECT_GE(stats.keepAlivesSent, 2u);
  EXPECT_EQ(stats.receiveErrors, 2u);
  EXPECT_EQ(stats.sendErrors, 0u);
  EXPECT_NE(stats.lastServerDatagramTick, 0u);
  EXPECT_EQ(stats.receiveLoopRunning, 1u);

  ASSERT_EQ(0, client()->Disconnect());
  stats = ReadStats(client());
  EXPECT_EQ(stats.connected, 0u);
  EXPECT_EQ(stats.receiveLoopRunning, 0u);
  EXPECT_EQ(stats.dataSent, 2u);  // counters live as long as the object
}

// Log records that no file received (a full queue, a write past the file
// size limit, a worker stuck in a write) are counted where the host can read
// them, even when no later record reaches a file to report them.
TEST_F(StatsTest, LogRecordsNoFileReceivedAreCountedForTheHost) {
  const uint64_t before = ReadStats(client()).logRecordsDropped;
  qvutil::logimpl::CountDroppedRecords(3);  // as a writer that failed counts them
  EXPECT_EQ(ReadStats(client()).logRecordsDropped, before + 3);
}

}  // namespace
}  // namespace qvtest
