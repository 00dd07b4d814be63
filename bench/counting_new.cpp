// The program's operator new and delete, counting allocations per thread
// and the bytes held. Kept in a file of their own so that no caller sees
// them inline.
#include "bench/counting_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Only the owning thread touches this, so it is a plain long with no atomics.
thread_local long t_allocations = 0;
std::atomic<uint64_t> g_allocations{0};
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};

// Adds a signed delta to the live bytes, then raises the peak with a CAS loop. A failed
// compare_exchange_weak reloads peak, so the loop stops once this store lands or another thread
// holds a peak at least as high. For example, live 900 against peak 1000 stores nothing.
void Held(long bytes) {
  const long live = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  long peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

}  // namespace

long AllocationsOnThisThread() { return t_allocations; }
uint64_t qvbench::AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
long LiveHeapBytes() { return g_live.load(); }
long PeakHeapBytes() { return g_peak.load(); }
// Afterwards PeakHeapBytes reports only the highest point reached since this call.
void ResetPeakHeapBytes() { g_peak.store(g_live.load()); }

// Bytes are counted by malloc_usable_size, which can exceed size. Delete subtracts that same
// figure, so live bytes balance. The counts rise even when malloc fails.
void* operator new(std::size_t size) {
  ++t_allocations;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  Held(static_cast<long>(malloc_usable_size(block)));
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
// Wraps the throwing form, so each call is counted once and bad_alloc becomes nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
// Deleting null changes no counts.
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  Held(-static_cast<long>(malloc_usable_size(block)));
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
// The sized forms ignore the size they are given and use the usable size, so they subtract exactly
// what new added.
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
