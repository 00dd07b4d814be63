// Calls into a host's notification function.
//
// The function is called through its own type, NetTransNotifyProc from the
// host header: calling it through a pointer of any other function type is
// undefined behaviour, and sanitizers that check call targets stop the
// process at the first notification.
#ifndef QVNT_PLATFORM_HOST_CALL_H_
#define QVNT_PLATFORM_HOST_CALL_H_

#include <cstdint>

#include "client/QVNetTrans.h"

namespace qvplatform {

// Calls `function` with the four arguments and returns its result. On 32-bit
// Windows the call restores the stack pointer itself afterwards, so a host
// whose function pops its own arguments (__stdcall, as declared) and a host
// whose function does not (__cdecl, cast to NetTransNotifyProc) are both
// served without corrupting the stack.
int32_t CallHostNotify(NetTransNotifyProc function, int32_t source, int32_t code,
                       NetTransPacket* packet, uint32_t number);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_HOST_CALL_H_
