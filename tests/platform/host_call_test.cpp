#include "platform/host_call.h"

#include <gtest/gtest.h>

#include <stdexcept>

// The host's own declarations of the notification function and its packet.
#include "client/QVNetTrans.h"

namespace qvplatform {
namespace {

struct Seen {
  int32_t source = 0;
  int32_t code = 0;
  NetTransPacket* packet = nullptr;
  uint32_t number = 0;
};
Seen seen;

// The code on which the host's function throws, as a C++ host's may.
constexpr int32_t kThrowCode = -77;
struct HostTrouble : std::runtime_error {
  HostTrouble() : std::runtime_error("the host's own trouble") {}
};

int32_t Record(int32_t source, int32_t code, NetTransPacket* packet, uint32_t number) {
  seen = Seen{source, code, packet, number};
  if (code == kThrowCode) throw HostTrouble();
  return source * 1000 + code + static_cast<int32_t>(number);
}

// Declared as the host header asks. Where a sanitizer checks the type of
// every indirect call's target, a call through any other type stops here.
extern "C" int32_t QVNT_STDCALL DeclaredNotify(int32_t source, int32_t code, NetTransPacket* packet,
                                               uint32_t number) {
  return Record(source, code, packet, number);
}

#ifdef _WIN32
// Hosts declare their function __stdcall, as the interface asks, but some
// declare it __cdecl; both must leave the stack as it was.
extern "C" __attribute__((cdecl)) int32_t CdeclNotify(int32_t source, int32_t code,
                                                      NetTransPacket* packet, uint32_t number) {
  return Record(source, code, packet, number);
}
#endif

struct NamedNotify {
  const char* name;
  NetTransNotifyProc function;
};

class HostCall : public ::testing::TestWithParam<NamedNotify> {};

TEST_P(HostCall, PassesArgumentsAndReturnsTheResult) {
  NetTransPacket packet_storage = {};
  // Many calls in a row: a stack pointer left 16 bytes off per call would
  // soon show in the locals checked below or crash.
  volatile int32_t guard = 0x5EC0DE;
  for (int32_t i = 0; i < 2000; ++i) {
    const int32_t result = CallHostNotify(GetParam().function, 3, i, &packet_storage, 0xFFFFFFF0u);
    ASSERT_EQ(result, 3000 + i + static_cast<int32_t>(0xFFFFFFF0u));
    ASSERT_EQ(seen.source, 3);
    ASSERT_EQ(seen.code, i);
    ASSERT_EQ(seen.packet, &packet_storage);
    ASSERT_EQ(seen.number, 0xFFFFFFF0u);
  }
  EXPECT_EQ(guard, 0x5EC0DE);
  EXPECT_EQ(CallHostNotify(GetParam().function, -1, -2, nullptr, 7), -1000 - 2 + 7);
  EXPECT_EQ(seen.packet, nullptr);
}

// The exception leaves through the call into the host (on 32-bit Windows the
// unwinder needs the call's frame description) and reaches the caller with
// the caller's frame intact; calls after it work as before.
TEST_P(HostCall, AnExceptionFromTheHostReachesTheCaller) {
  volatile int32_t guard = 0x5EC0DE;
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_THROW(CallHostNotify(GetParam().function, 2, kThrowCode, nullptr, i), HostTrouble);
    ASSERT_EQ(seen.number, i);
  }
  EXPECT_EQ(guard, 0x5EC0DE);
  EXPECT_EQ(CallHostNotify(GetParam().function, 1, 2, nullptr, 3), 1000 + 2 + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Conventions, HostCall,
    ::testing::Values(
#ifdef _WIN32
        // A __cdecl host casts its function to the declared type.
        NamedNotify{"Cdecl", reinterpret_cast<NetTransNotifyProc>(&CdeclNotify)},
#endif
        NamedNotify{"Declared", &DeclaredNotify}),
    [](const ::testing::TestParamInfo<NamedNotify>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvplatform
