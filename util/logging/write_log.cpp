#include "util/logging/write_log.h"

#include <thread>

#include "platform/clock.h"

std::atomic<qvutil::logimpl::ILogger*> g_pThreadLogger{nullptr};

namespace qvutil {
namespace logimpl {

namespace {

// Log calls that may be using the published logger right now, counted in
// several counters on cache lines of their own, so that threads logging at
// once do not fight over one line; a call picks its counter by its stack
// address, which differs between threads. A call counts itself before it
// reads the pointer again, and RetireLogger clears the pointer before it
// reads the counters; all sequentially consistent, so a call that finds the
// logger is always seen by RetireLogger.
constexpr size_t kStripes = 16;
struct alignas(64) Stripe {
  std::atomic<int32_t> calls{0};
};
Stripe g_callsInFlight[kStripes];

class InFlight {
 public:
  InFlight() : m_stripe(StripeOfThisThread()) {
    m_stripe.calls.fetch_add(1, std::memory_order_seq_cst);
  }
  ~InFlight() { m_stripe.calls.fetch_sub(1, std::memory_order_seq_cst); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  static Stripe& StripeOfThisThread() {
    const int probe = 0;
    // Stacks lie at least 64 KiB apart; a multiplicative hash spreads them.
    const uint32_t page = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&probe) >> 16);
    return g_callsInFlight[(page * 2654435761u) >> 28];
  }

  Stripe& m_stripe;
};

static_assert(kStripes == 16, "the hash above picks one of 16 counters");

}  // namespace

void PublishLogger(ILogger* logger) { g_pThreadLogger.store(logger, std::memory_order_seq_cst); }

ILogger* RetireLogger() {
  ILogger* old = g_pThreadLogger.exchange(nullptr, std::memory_order_seq_cst);
  // Calls that start from now on find no logger before they count
  // themselves, so the counts drain.
  for (Stripe& stripe : g_callsInFlight) {
    while (stripe.calls.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  return old;
}

void WriteLogToLogger(std::wstring_view className, std::wstring_view functionName, int32_t level,
                      std::wstring_view message) noexcept {
  InFlight counted;
  ILogger* logger = g_pThreadLogger.load(std::memory_order_seq_cst);
  if (logger == nullptr) return;
  try {
    LogEventView view;
    view.wallMs = qvplatform::WallClockMs();
    view.level = level;
    view.category = kLogCategoryNet;
    view.subCategory = className;
    view.summary = functionName;
    view.detail = message;
    logger->LogView(view);
  } catch (...) {
    // A log call never disturbs its caller; the event is lost.
  }
}

}  // namespace logimpl
}  // namespace qvutil
