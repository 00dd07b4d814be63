// Counts every allocation the process makes through operator new, so that a
// benchmark can show that a path allocates nothing.
#ifndef QVNT_BENCH_ALLOCATION_COUNT_H_
#define QVNT_BENCH_ALLOCATION_COUNT_H_

#include <cstdint>

namespace qvbench {

// Allocations made by any thread since the program started.
uint64_t AllocationCount();

}  // namespace qvbench

#endif  // QVNT_BENCH_ALLOCATION_COUNT_H_
