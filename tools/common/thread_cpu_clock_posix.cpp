/*
 * Reads a thread's processor time through the clock id that pthread_getcpuclockid gives for it.
 * When that lookup fails the handle stays empty and every read gives 0.
 */
#include <pthread.h>
#include <time.h>

#include "tools/common/thread_cpu_clock.h"

namespace qvtools {

struct ThreadCpuClock::Handle {
  clockid_t clock;
};

ThreadCpuClock ThreadCpuClock::OfThisThread() {
  ThreadCpuClock result;
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) result.handle_.reset(new Handle{clock});
  return result;
}

ThreadCpuClock::ThreadCpuClock() = default;
ThreadCpuClock::~ThreadCpuClock() = default;
ThreadCpuClock::ThreadCpuClock(ThreadCpuClock&&) noexcept = default;
ThreadCpuClock& ThreadCpuClock::operator=(ThreadCpuClock&&) noexcept = default;

uint64_t ThreadCpuClock::Nanoseconds() const {
  timespec time{};
  if (handle_ == nullptr || clock_gettime(handle_->clock, &time) != 0) return 0;
  // Example: 2 s and 500000000 ns give 2500000000.
  return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

}  // namespace qvtools
