// Counts every operator new of the benchmark program: allocations per
// thread, and the bytes held.
#ifndef QVNT_BENCH_COUNTING_NEW_H_
#define QVNT_BENCH_COUNTING_NEW_H_

#include <cstdint>

// Allocations made so far by operator new on the calling thread.
long AllocationsOnThisThread();

namespace qvbench {
// Allocations made by operator new on any thread since the program started.
uint64_t AllocationCount();
}  // namespace qvbench

// Bytes allocated by operator new and not yet freed, all threads together;
// and the most there were since the last ResetPeakHeapBytes.
long LiveHeapBytes();
long PeakHeapBytes();
void ResetPeakHeapBytes();

#endif  // QVNT_BENCH_COUNTING_NEW_H_
