/*
 * Allocates and frees anonymous private read-write pages with mmap; FreePages needs the byte count
 * given to AllocatePages.
 */
#include <sys/mman.h>

#include "platform/memory.h"

namespace qvplatform {

void* AllocatePages(size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, size_t bytes) {
  if (pages != nullptr) munmap(pages, bytes);
}

}  // namespace qvplatform
