// Every allocation that making a client (and connecting it) performs may
// fail: a counting allocator fails the n-th one, for every n in turn. The
// client is then either made whole or not at all, and no exception leaves
// the library. Releasing a client, which ends in a destructor that must not
// throw, survives every failure too, with logging off and on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "client/create_client.h"
#include "tests/support/udp_test_server.h"
#include "util/logging/logger.h"
#include "util/logging/thread_logger.h"

// GCC takes the replacement's free() for a mismatch with the inlined new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Counts the allocations of the thread that armed it and fails the n-th.
thread_local bool t_armed = false;
thread_local long t_count = 0;
thread_local long t_fail_at = 0;

bool ShouldFail() {
  if (!t_armed) return false;
  return ++t_count == t_fail_at;
}

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  if (ShouldFail()) throw std::bad_alloc();
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail()) return nullptr;
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qvtest {
namespace {

// Arms the allocator for one call: the n-th allocation fails.
class FailNth {
 public:
  explicit FailNth(long n) {
    t_count = 0;
    t_fail_at = n;
    t_armed = true;
  }
  ~FailNth() { t_armed = false; }
  // Whether the call reached the n-th allocation.
  bool reached() const { return t_count >= t_fail_at; }
};

TEST(AllocationFailure, CreationFailsWholeAtEveryAllocation) {
  long n = 1;
  int refused = 0;
  for (;; ++n) {
    SCOPED_TRACE(n);
    INetTransCOM* sentinel = reinterpret_cast<INetTransCOM*>(0x1234);
    INetTransCOM* client = sentinel;
    int32_t result;
    bool reached;
    {
      FailNth fail(n);
      result = qvnet::CreateClient(&client, nullptr);
      reached = fail.reached();
    }
    if (!reached) {
      // Every allocation has been failed once: this run made the client.
      ASSERT_EQ(0, result);
      ASSERT_NE(client, sentinel);
      EXPECT_EQ(0u, client->Release());
      break;
    }
    if (result == 0) {
      // The failed allocation belonged to what a client may do without (the
      // search for log.ini): the client is whole and works.
      ASSERT_NE(client, sentinel);
      EXPECT_EQ(0, client->SetUserInfo(1, 2, 3, 4, 5));
      EXPECT_EQ(0u, client->Release());
    } else {
      EXPECT_EQ(1, result);
      EXPECT_EQ(client, sentinel);  // nothing stored
      ++refused;
    }
    ASSERT_LT(n, 1000);
  }
  EXPECT_GT(refused, 1);  // the object's own parts were failed and refused
}

TEST(AllocationFailure, ConnectAndDisconnectNeverThrow) {
  UdpTestServer server;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    INetTransCOM* client = nullptr;
    ASSERT_EQ(0, qvnet::CreateClient(&client, nullptr));
    client->SetUserInfo(0, 0, 1, 0, 0);
    int32_t result;
    bool reached;
    {
      FailNth fail(n);
      result = client->Connect(server.address_be(), server.port_be());
      reached = fail.reached();
    }
    EXPECT_TRUE(result == 0 || result == -1);
    EXPECT_EQ(0, client->Disconnect());
    EXPECT_EQ(0u, client->Release());
    if (!reached) {
      EXPECT_EQ(0, result);
      break;
    }
    ASSERT_LT(n, 1000);
  }
}

// A writer that takes every record and keeps none.
class DiscardingWriter : public qvutil::logimpl::ILogger {
 public:
  void Log(const qvutil::logimpl::LogEvent&) override {}
  void Configure(const qvutil::logimpl::LoggerConfig&) override {}
};

qvutil::RefPtr<qvutil::logimpl::ILogger> MakeDiscardingWriter(const std::wstring&) {
  return qvutil::RefPtr<qvutil::logimpl::ILogger>(new DiscardingWriter);
}

class ReleaseUnderAllocationFailure : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { qvutil::testing::SetLogWriterFactory(&MakeDiscardingWriter); }
  void TearDown() override {
    qvutil::StopLogger();
    qvutil::testing::SetLogWriterFactory(nullptr);
  }
};

// A failure anywhere in the last Release (its threads' stop, the logger's
// stop) would end the host through std::terminate: the destructor is
// noexcept. Each allocation in turn fails; every run must come back.
TEST_P(ReleaseUnderAllocationFailure, EveryAllocationOfTheLastReleaseMayFail) {
  const bool logging = GetParam();
  UdpTestServer server;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // The logger the client's destruction stops, as if log.ini had started it.
    if (logging) {
      ASSERT_TRUE(qvutil::StartLogger(L"QVNetTrans.dll"));
    }
    INetTransCOM* client = nullptr;
    ASSERT_EQ(0, qvnet::CreateClient(&client, nullptr));
    client->SetUserInfo(0, 0, 1, 0, 0);
    ASSERT_EQ(0, client->Connect(server.address_be(), server.port_be()));
    uint8_t frame[16] = {};
    NetTransPacket packet = {};
    packet.uid = 1;
    packet.data = frame;
    packet.dataLen = sizeof frame;
    EXPECT_EQ(0, client->Send(&packet));
    bool reached;
    {
      FailNth fail(n);
      EXPECT_EQ(0u, client->Release());
      reached = fail.reached();
    }
    if (!reached) break;
    ASSERT_LT(n, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(LoggingOffAndOn, ReleaseUnderAllocationFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LoggingOn" : "LoggingOff";
                         });

}  // namespace
}  // namespace qvtest
