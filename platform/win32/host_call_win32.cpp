#include "platform/host_call.h"

#if defined(__i386__)
// Calls fn(source, code, packet, number) and returns its result. The thunk
// keeps its entry stack pointer in EBP and restores it after the call, so it
// does not matter whether the callee popped its 16 bytes of arguments
// (__stdcall) or left them to the caller (__cdecl). EBX, ESI and EDI are
// preserved by the callee under both conventions.
extern "C" int32_t qvnt_call_host4(qvplatform::HostNotifyFunction function, int32_t source, int32_t code,
                                   NetTransPacket* packet, uint32_t number);

// Arguments as the cdecl caller left them: [ebp+8] function, [ebp+12] source,
// [ebp+16] code, [ebp+20] packet, [ebp+24] number. The call frame
// information lets a C++ exception thrown by the host's function unwind
// through the thunk to the library's handler (DWARF unwinding on this
// target).
__asm__(
    ".text\n"
    ".globl _qvnt_call_host4\n"
    ".def _qvnt_call_host4; .scl 2; .type 32; .endef\n"
    "_qvnt_call_host4:\n"
    "  .cfi_startproc\n"
    "  pushl %ebp\n"
    "  .cfi_def_cfa_offset 8\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  pushl 24(%ebp)\n"
    "  pushl 20(%ebp)\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  ret\n"
    "  .cfi_endproc\n");

namespace qvplatform {

int32_t CallHostNotify(HostNotifyFunction function, int32_t source, int32_t code,
                       NetTransPacket* packet, uint32_t number) {
  return qvnt_call_host4(function, source, code, packet, number);
}

}  // namespace qvplatform

#else

// 64-bit Windows has one calling convention: __stdcall and __cdecl are the
// same call there, so the host's function is called as it is declared.
namespace qvplatform {

int32_t CallHostNotify(HostNotifyFunction function, int32_t source, int32_t code,
                       NetTransPacket* packet, uint32_t number) {
  return function(source, code, packet, number);
}

}  // namespace qvplatform

#endif
