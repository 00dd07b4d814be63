// Time-outs measured on CLOCK_MONOTONIC, so that setting the wall clock
// neither stretches nor cuts short a wait.
#ifndef QVNT_PLATFORM_POSIX_DEADLINE_H_
#define QVNT_PLATFORM_POSIX_DEADLINE_H_

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace qvplatform {
namespace posix {

// Makes `cond` measure its timed waits on CLOCK_MONOTONIC, as Deadline does.
// Returns 0 or an errno value.
int InitMonotonicCondition(pthread_cond_t* cond);

// The moment a time-out of some milliseconds ends; kInfinite never ends.
class Deadline {
 public:
  explicit Deadline(uint32_t milliseconds);

  bool infinite() const { return infinite_; }

  // Waits on `cond` (made by InitMonotonicCondition; `mutex` held) until it
  // is signalled or the deadline passes. Returns 0 on a wake-up, which may be
  // spurious, ETIMEDOUT once the deadline has passed, or another errno value.
  int Wait(pthread_cond_t* cond, pthread_mutex_t* mutex) const;

  // Milliseconds left, rounded up, 0 once the deadline has passed. Not to be
  // called on an infinite deadline.
  uint64_t RemainingMilliseconds() const;

 private:
  timespec at_{};
  bool infinite_;
};

}  // namespace posix
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_POSIX_DEADLINE_H_
