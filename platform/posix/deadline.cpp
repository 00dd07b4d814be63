/*
 * Turns millisecond time-outs into absolute CLOCK_MONOTONIC deadlines and waits on condition
 * variables until them. Conditions must come from InitMonotonicCondition so that
 * pthread_cond_timedwait reads the same clock as Deadline; an infinite deadline uses an untimed
 * wait instead.
 */
#include "platform/posix/deadline.h"

#include <cerrno>

#include "platform/sync.h"

namespace qvplatform {
namespace posix {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

timespec MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

int InitMonotonicCondition(pthread_cond_t* cond) {
  pthread_condattr_t attributes;
  int result = pthread_condattr_init(&attributes);
  if (result != 0) return result;
  result = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (result == 0) result = pthread_cond_init(cond, &attributes);
  // The attribute object is destroyed whether or not init succeeded; the condition no longer needs
  // it.
  pthread_condattr_destroy(&attributes);
  return result;
}

Deadline::Deadline(uint32_t milliseconds) : infinite_(milliseconds == kInfinite) {
  if (infinite_) return;
  at_ = MonotonicNow();
  at_.tv_sec += static_cast<time_t>(milliseconds / 1000);
  at_.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Example: 3.8 s now plus 500 ms gives tv_nsec 1300000000, carried to 4 s and 300000000 ns; one
  // carry suffices since at most 999 ms are added.
  if (at_.tv_nsec >= kNanosecondsPerSecond) {
    at_.tv_sec += 1;
    at_.tv_nsec -= kNanosecondsPerSecond;
  }
}

int Deadline::Wait(pthread_cond_t* cond, pthread_mutex_t* mutex) const {
  const int result =
      infinite_ ? pthread_cond_wait(cond, mutex) : pthread_cond_timedwait(cond, mutex, &at_);
  // Some systems report a signal as EINTR; that is only another wake-up.
  return result == EINTR ? 0 : result;
}

uint64_t Deadline::RemainingMilliseconds() const {
  const timespec now = MonotonicNow();
  const int64_t left = (static_cast<int64_t>(at_.tv_sec) - now.tv_sec) * kNanosecondsPerSecond +
                       (at_.tv_nsec - now.tv_nsec);
  if (left <= 0) return 0;
  // Rounds up: 1 ns left reports 1 ms, so time still remaining is never reported as 0.
  return static_cast<uint64_t>((left + 999999) / 1000000);
}

}  // namespace posix
}  // namespace qvplatform
