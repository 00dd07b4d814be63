// The last Release of a client allocates nothing while logging is off (no
// log.ini), so that a host short of memory can always end a client. Its own
// program, since the counting allocator must see the process's first Release:
// what a process makes once (the logger's lock, when logging was ever asked
// for) would otherwise already be there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "client/create_client.h"
#include "tests/support/socket_library_scope.h"
#include "tests/support/udp_test_server.h"

// GCC takes the replacement's free() for a mismatch with the inlined new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Counts the allocations of the thread that armed it.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* Allocate(std::size_t size) {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qvtest {
namespace {

TEST(ReleaseAllocation, TheLastReleaseAllocatesNothingWithLoggingOff) {
  SocketLibraryScope sockets;
  UdpTestServer server;
  for (const bool connect : {true, false}) {
    SCOPED_TRACE(connect ? "connected" : "never connected");
    INetTransCOM* client = nullptr;
    ASSERT_EQ(0, qvnet::CreateClient(&client, nullptr));
    client->SetUserInfo(0, 0, 1, 0, 0);
    if (connect) {
      ASSERT_EQ(0, client->Connect(server.address_be(), server.port_be()));
      uint8_t frame[16] = {};
      NetTransPacket packet = {};
      packet.data = frame;
      packet.dataLen = sizeof frame;
      EXPECT_EQ(0, client->Send(&packet));
    }
    t_allocations = 0;
    t_counting = true;
    const uint32_t left = client->Release();
    t_counting = false;
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(t_allocations, 0);
  }
}

}  // namespace
}  // namespace qvtest
