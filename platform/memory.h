// Large blocks of memory straight from the system.
#ifndef QVNT_PLATFORM_MEMORY_H_
#define QVNT_PLATFORM_MEMORY_H_

#include <cstddef>

namespace qvplatform {

// At least `bytes` bytes of zero-filled, readable and writable memory, mapped
// for this block alone (mmap, VirtualAlloc), so that freeing it gives it back
// to the system at once instead of leaving a hole in the heap. Null when the
// system has no memory to give.
void* AllocatePages(size_t bytes);
// Gives back a block from AllocatePages; `bytes` as asked for. Null does
// nothing.
void FreePages(void* pages, size_t bytes);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_MEMORY_H_
