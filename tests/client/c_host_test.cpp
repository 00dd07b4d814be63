// Drives the C host against the shared library, as a host program loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/QVNetTrans.h"
#include "tests/support/udp_test_server.h"
#include "tests/support/wire.h"

extern "C" {
// Declarations of the functions in c_host.c, which is compiled as C, so extern "C" keeps their
// names unmangled and the linker matches them.
int32_t CHost_Create(void** out, int use_cdecl);
int32_t CHost_QueryInterface(void* client, int own_iid, void** out);
uint32_t CHost_AddRef(void* client);
uint32_t CHost_Release(void* client);
int32_t CHost_SetUserInfo(void* client, uint32_t uid_low, uint32_t token);
int32_t CHost_Connect(void* client, uint32_t address_be, uint16_t port_be);
int32_t CHost_Disconnect(void* client);
int32_t CHost_Send(void* client, uint8_t first_byte, uint32_t length);
int32_t CHost_ReadStats(void* client, NetTransStats* out);
int CHost_Notifications(void);
int CHost_LastCode(void);
uint32_t CHost_LastNumber(void);
int CHost_LastFirstByte(void);
size_t CHost_PacketSize(void);
}

namespace qvtest {
namespace {

// Polls up to 500 times with 10 ms sleeps, about 5 s in all. The final read also counts a
// notification that arrived during the last sleep.
bool WaitForNotifications(int count) {
  for (int i = 0; i < 500 && CHost_Notifications() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return CHost_Notifications() >= count;
}

TEST(CHost, CallsEverySlotThroughTheVtable) {
  // The C translation unit must see NetTransPacket as 48 bytes, or the copies across the vtable
  // would not match.
  EXPECT_EQ(CHost_PacketSize(), 48u);
  for (int use_cdecl : {0, 1}) {
    SCOPED_TRACE(use_cdecl ? "cdecl notification function" : "stdcall notification function");
    UdpTestServer server;
    void* client = nullptr;
    ASSERT_EQ(0, CHost_Create(&client, use_cdecl));
    void* same = nullptr;
    EXPECT_EQ(0, CHost_QueryInterface(client, 0, &same));
    EXPECT_EQ(same, client);
    // The reference count traces as follows: creation gives 1, the query raises it to 2, this
    // Release returns 1, the next query makes 2, AddRef makes 3, and two Releases bring it back to
    // 1.
    EXPECT_EQ(1u, CHost_Release(client));
    EXPECT_EQ(0, CHost_QueryInterface(client, 1, &same));
    EXPECT_EQ(same, client);
    EXPECT_EQ(3u, CHost_AddRef(client));
    EXPECT_EQ(2u, CHost_Release(client));
    EXPECT_EQ(1u, CHost_Release(client));
    EXPECT_EQ(0, CHost_SetUserInfo(client, 77, 0xC0FFEE));
    ASSERT_EQ(0, CHost_Connect(client, server.address_be(), server.port_be()));

    // 1005 is the largest payload (1028 - 23 header bytes), so 1005 is accepted and 1006 is
    // refused with -1 and sends nothing.
    EXPECT_EQ(0, CHost_Send(client, 0x33, 1005));
    EXPECT_EQ(-1, CHost_Send(client, 0x33, 1006));
    Datagram sent;
    ASSERT_TRUE(
        server.NextMatching([](const Datagram& d) { return d.kind() == 237; }, &sent, 5000));
    EXPECT_EQ(sent.bytes.size(), 1028u);
    // The signature is checked with the token given to SetUserInfo, 0xC0FFEE.
    EXPECT_TRUE(SignatureValid(sent.bytes, 0xC0FFEE));

    // Many notifications in a row: a stack left wrong by the call would not
    // survive them.
    const int before = CHost_Notifications();
    // The data datagrams carry sequence numbers 1 to 50, so the last notification should report
    // number 50 and the kind 237.
    for (uint32_t i = 1; i <= 50; ++i) server.SendToClient(MakeData(i, 1, 0, 0, {0x44}));
    ASSERT_TRUE(WaitForNotifications(before + 50));
    EXPECT_EQ(CHost_LastCode(), 237);
    EXPECT_EQ(CHost_LastNumber(), 50u);
    EXPECT_EQ(CHost_LastFirstByte(), 0x44);

    NetTransStats stats;
    ASSERT_EQ(0, CHost_ReadStats(client, &stats));
    EXPECT_EQ(stats.size, sizeof(NetTransStats));
    EXPECT_EQ(stats.connected, 1u);
    EXPECT_EQ(stats.receiveLoopRunning, 1u);
    // dataSent is 1 because the 1006-byte send was refused.
    EXPECT_EQ(stats.dataSent, 1u);
    EXPECT_EQ(stats.dataHandedOver, 50u);
    EXPECT_EQ(stats.droppedForeignSender, 0u);

    EXPECT_EQ(0, CHost_Disconnect(client));
    EXPECT_EQ(0u, CHost_Release(client));
  }
}

}  // namespace
}  // namespace qvtest
