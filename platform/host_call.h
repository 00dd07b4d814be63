// Calls into a host's notification function.
#ifndef QVNT_PLATFORM_HOST_CALL_H_
#define QVNT_PLATFORM_HOST_CALL_H_

#include <cstdint>

namespace qvplatform {

// Calls `function`, a host function taking (int32, int32, pointer, uint32) and
// returning int32, and returns its result. On 32-bit Windows the call restores
// the stack pointer itself afterwards, so a host whose function pops its own
// arguments (__stdcall, as declared) and a host whose function does not
// (__cdecl) are both served without corrupting the stack.
int32_t CallHostNotify(const void* function, int32_t source, int32_t code, void* packet,
                       uint32_t number);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_HOST_CALL_H_
