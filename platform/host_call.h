// Calls into a host's notification function.
//
// The function is called through its own type, the host header's
// NetTransNotifyProc: calling it through a pointer of any other function type
// is undefined behaviour, and sanitizers that check call targets stop the
// process at the first notification. The platform layer sits below the
// client, so it spells that type out here; the client checks at compile time
// that the two are one and the same.
#ifndef QVNT_PLATFORM_HOST_CALL_H_
#define QVNT_PLATFORM_HOST_CALL_H_

#include <cstdint>

// The host header's packet record: only its address passes through here.
struct NetTransPacket;

#if defined(_WIN32)
#define QVNT_PLATFORM_HOST_CALLBACK __stdcall
#else
#define QVNT_PLATFORM_HOST_CALLBACK
#endif

namespace qvplatform {

// NetTransNotifyProc.
using HostNotifyFunction = int32_t(QVNT_PLATFORM_HOST_CALLBACK*)(int32_t source, int32_t code,
                                                                  NetTransPacket* packet,
                                                                  uint32_t number);

// Calls `function` with the four arguments and returns its result. On 32-bit
// Windows the call restores the stack pointer itself afterwards, so a host
// whose function pops its own arguments (__stdcall, as declared) and a host
// whose function does not (__cdecl, cast to NetTransNotifyProc) are both
// served without corrupting the stack.
int32_t CallHostNotify(HostNotifyFunction function, int32_t source, int32_t code,
                       NetTransPacket* packet, uint32_t number);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_HOST_CALL_H_
