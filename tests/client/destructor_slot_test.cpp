// Slot 7 of the interface, called from C as a host's compiler calls it.
#include <gtest/gtest.h>

#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "client/testing/seams.h"
#include "tests/support/udp_test_server.h"

extern "C" {
// Returns what slot 7 returns for `flags`; in these tests that is always the client pointer, and
// `stack_left` is checked to be 0, meaning the callee popped its `flags` argument.
void* CHost_CallDestructorSlot(void* client, uint32_t flags, int32_t* stack_left);
void* CHost_CallDestructorPointer(void* client, uint32_t flags);
// Nonzero only where slot 7 is MSVC's destructor; each test below skips on the other kind of
// build.
int CHost_DestructorSlotIsMsvcs(void);
void CHost_CallGccDeletingDestructor(void* client);
}

namespace qvtest {
namespace {

using qvnet::testing::LiveClientCount;

// EXPECT rather than ASSERT, so a failed creation still returns, possibly null; callers that
// dereference the result check it themselves.
INetTransCOM* NewClient() {
  INetTransCOM* client = nullptr;
  EXPECT_EQ(0, qvnet::CreateClient(&client, nullptr));
  return client;
}

// A later client still counts references as a fresh one does.
void ExpectFreshClientWorks(int32_t live_before) {
  INetTransCOM* client = NewClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(LiveClientCount(), live_before + 1);
  // A new client starts at one reference, so AddRef gives 2 and two Releases reach 0 and destroy
  // it.
  EXPECT_EQ(2u, client->AddRef());
  EXPECT_EQ(1u, client->Release());
  EXPECT_EQ(0u, client->Release());
  EXPECT_EQ(LiveClientCount(), live_before);
}

TEST(DestructorSlot, DeleteFlagDestroysAndFreesAsMsvcExpects) {
  if (!CHost_DestructorSlotIsMsvcs()) GTEST_SKIP() << "slot 7 is MSVC's on 32-bit Windows only";
  // Counts are compared to this snapshot, so clients left alive by other tests do not matter.
  const int32_t live_before = LiveClientCount();

  INetTransCOM* client = NewClient();
  // Starts at -1, so a helper that never writes it cannot pass as 0.
  int32_t stack_left = -1;
  EXPECT_EQ(CHost_CallDestructorSlot(client, 1, &stack_left), client);
  EXPECT_EQ(stack_left, 0) << "the callee pops its flags argument";
  EXPECT_EQ(LiveClientCount(), live_before);

  // The first client was freed by flag 1, so the second C entry point needs a new one.
  client = NewClient();
  EXPECT_EQ(CHost_CallDestructorPointer(client, 1), client);
  EXPECT_EQ(LiveClientCount(), live_before);

  ExpectFreshClientWorks(live_before);
}

TEST(DestructorSlot, DeleteFlagOnAConnectedClientStopsItsThreads) {
  if (!CHost_DestructorSlotIsMsvcs()) GTEST_SKIP() << "slot 7 is MSVC's on 32-bit Windows only";
  const int32_t live_before = LiveClientCount();
  UdpTestServer server;
  INetTransCOM* client = NewClient();
  client->SetUserInfo(0, 0, 5, 0, 9);
  // Connecting starts the client's threads, so destruction must stop them for the live count to
  // fall back.
  ASSERT_EQ(0, client->Connect(server.address_be(), server.port_be()));
  int32_t stack_left = -1;
  EXPECT_EQ(CHost_CallDestructorSlot(client, 1, &stack_left), client);
  EXPECT_EQ(stack_left, 0);
  EXPECT_EQ(LiveClientCount(), live_before);
  ExpectFreshClientWorks(live_before);
}

TEST(DestructorSlot, WithoutDeleteFlagOnlyDestroys) {
  if (!CHost_DestructorSlotIsMsvcs()) GTEST_SKIP() << "slot 7 is MSVC's on 32-bit Windows only";
  const int32_t live_before = LiveClientCount();
  INetTransCOM* client = NewClient();
  int32_t stack_left = -1;
  // The memory stays the caller's, as after an explicit destructor call; the
  // few kilobytes are left behind on purpose.
  EXPECT_EQ(CHost_CallDestructorSlot(client, 0, &stack_left), client);
  EXPECT_EQ(stack_left, 0);
  EXPECT_EQ(LiveClientCount(), live_before);
  ExpectFreshClientWorks(live_before);
}

TEST(DestructorSlot, ElsewhereSlotsSevenAndEightAreTheCompilersDestructors) {
  if (CHost_DestructorSlotIsMsvcs()) GTEST_SKIP() << "GCC's two destructor slots are not used here";
  const int32_t live_before = LiveClientCount();
  INetTransCOM* client = NewClient();
  // The GCC deleting destructor both destroys and frees, so the live count returns to its
  // snapshot.
  CHost_CallGccDeletingDestructor(client);
  EXPECT_EQ(LiveClientCount(), live_before);
  ExpectFreshClientWorks(live_before);
}

}  // namespace
}  // namespace qvtest
