/* A C host that ends a client through slot 7 of the vtable, the way code
 * built by MSVC does for `delete p`. */
#include <stdint.h>

#include "client/QVNetTrans.h"

#if defined(_WIN32) && defined(__i386__)

/* Calls slot 7 as MSVC does: the object in ECX, the flags pushed, the callee
 * popping them. *stack_left is how many bytes the call left on the stack: 0
 * when the callee popped its argument. */
void* CHost_CallDestructorSlot(void* client, uint32_t flags, int32_t* stack_left) {
  INetTransCOM* self = (INetTransCOM*)client;
  void* slot = self->lpVtbl->reserved_destructor;
  void* result;
  int32_t left;
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "pushl %[flags]\n\t"
      "call *%[slot]\n\t"
      "subl %%esp, %%edi\n\t"
      : "=a"(result), "=&D"(left), "+c"(self)
      : [flags] "r"(flags), [slot] "r"(slot)
      : "edx", "memory", "cc");
  *stack_left = left;
  return result;
}

/* The same through a declared __thiscall function pointer, as a C host whose
 * compiler knows the convention would write it. */
typedef void*(__attribute__((thiscall)) * ScalarDeletingDestructor)(INetTransCOM* self,
                                                                    uint32_t flags);
void* CHost_CallDestructorPointer(void* client, uint32_t flags) {
  INetTransCOM* self = (INetTransCOM*)client;
  ScalarDeletingDestructor destroy = (ScalarDeletingDestructor)self->lpVtbl->reserved_destructor;
  return destroy(self, flags);
}

int CHost_DestructorSlotIsMsvcs(void) { return 1; }

#else

void* CHost_CallDestructorSlot(void* client, uint32_t flags, int32_t* stack_left) {
  (void)client;
  (void)flags;
  *stack_left = 0;
  return 0;
}

void* CHost_CallDestructorPointer(void* client, uint32_t flags) {
  (void)client;
  (void)flags;
  return 0;
}

int CHost_DestructorSlotIsMsvcs(void) { return 0; }

#endif

/* GCC's own layout elsewhere: slot 7 the complete-object destructor, slot 8
 * the deleting destructor, each taking only the object. */
void CHost_CallGccDeletingDestructor(void* client) {
  INetTransCOM* self = (INetTransCOM*)client;
  void (*const* slots)(INetTransCOM*) = (void (*const*)(INetTransCOM*))(const void*)self->lpVtbl;
  slots[8](self);
}
