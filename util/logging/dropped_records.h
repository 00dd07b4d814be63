// Log records lost on their way to the log files.
//
// Whatever drops a record counts it here, where it is lost: the logger's
// queue when it is full, a writer that cannot write. The logger's worker
// compares the count with what it has already reported and, before the next
// record it writes, writes one Warning record saying how many were dropped
// since. One count per process, since there is one logger per process.
#ifndef QVNT_UTIL_LOGGING_DROPPED_RECORDS_H_
#define QVNT_UTIL_LOGGING_DROPPED_RECORDS_H_

#include <cstdint>

namespace qvutil {
namespace logimpl {

// Adds `count` records to the process's count of dropped records. Safe on any
// thread; never blocks, never allocates.
void CountDroppedRecords(uint32_t count = 1);

// The records dropped in this process so far. Only grows (modulo 2^32): take
// differences of two readings.
uint32_t DroppedRecordCount();

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_DROPPED_RECORDS_H_
