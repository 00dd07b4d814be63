// The process's operator new and delete, counting each allocation.
#include "bench/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace qvbench {
namespace {
// Relaxed atomic: increments from any thread are never lost, but a load of it orders no other
// memory.
std::atomic<uint64_t> g_allocations{0};

// A zero-byte request becomes a one-byte malloc, so a successful new never returns null. Failure
// throws std::bad_alloc, but the count has already risen.
void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Same as Allocate, except that a failed malloc gives null instead of throwing.
void* AllocateNoThrow(std::size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace qvbench

void* operator new(std::size_t size) { return qvbench::Allocate(size); }
void* operator new[](std::size_t size) { return qvbench::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return qvbench::AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return qvbench::AllocateNoThrow(size);
}
// Every delete form hands the block to std::free to match the malloc, and none of them counts. The
// sized and nothrow forms ignore their extra argument.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
