/*
 * Reserves and commits zeroed read-write pages in one call, and releases them.
 */
#include "platform/memory.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {

void* AllocatePages(size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation and needs size 0, so the size goes unused.
void FreePages(void* pages, size_t) {
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace qvplatform
