// Large blocks taken straight from the system's page allocator.
#ifndef QVNT_PLATFORM_MEMORY_H_
#define QVNT_PLATFORM_MEMORY_H_

#include <cstddef>

namespace qvplatform {

// `bytes` of zeroed, writable memory in whole pages (mmap / VirtualAlloc),
// or null when the system has none. Unlike the heap, such a block goes back
// to the system the moment FreePages returns: a large buffer made and freed
// over and over, from whichever thread, never leaves the process holding its
// memory in the heap's per-thread pools.
void* AllocatePages(size_t bytes);

// Gives back a block of AllocatePages with the same `bytes`; null does nothing.
void FreePages(void* block, size_t bytes);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_MEMORY_H_
