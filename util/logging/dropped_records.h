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

// A record that reported `count` dropped records was itself lost: those
// records are to be reported again. It is not counted as a dropped record.
void ReturnUnwrittenReport(uint32_t count);

// The records dropped in this process so far. Only grows (modulo 2^32): take
// differences of two readings.
uint32_t DroppedRecordCount();

// The dropped records to be reported so far: DroppedRecordCount() plus every
// count a lost report gave back. Only grows (modulo 2^32).
uint32_t ReportableDropCount();

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_DROPPED_RECORDS_H_
