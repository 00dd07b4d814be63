/*
 * Keeps the process's two counts, records dropped and counts handed back by lost reports, as
 * separate atomics updated with relaxed ordering, since each is a lone counter.
 */
#include "util/logging/dropped_records.h"

#include <atomic>

namespace qvutil {
namespace logimpl {
namespace {

std::atomic<uint32_t> g_nDroppedRecords{0};
std::atomic<uint32_t> g_nReturnedReports{0};

}  // namespace

void CountDroppedRecords(uint32_t count) {
  g_nDroppedRecords.fetch_add(count, std::memory_order_relaxed);
}

void ReturnUnwrittenReport(uint32_t count) {
  g_nReturnedReports.fetch_add(count, std::memory_order_relaxed);
}

uint32_t DroppedRecordCount() { return g_nDroppedRecords.load(std::memory_order_relaxed); }

// Both sums wrap modulo 2^32, like each counter.
uint32_t ReportableDropCount() {
  return g_nDroppedRecords.load(std::memory_order_relaxed) +
         g_nReturnedReports.load(std::memory_order_relaxed);
}

}  // namespace logimpl
}  // namespace qvutil
