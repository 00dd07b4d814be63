#include <pthread.h>

#include <cerrno>
#include <new>

#include "platform/posix/deadline.h"
#include "platform/sync.h"

namespace qvplatform {
namespace {

// Holds a pthread mutex for the life of a scope.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
  ~MutexGuard() { pthread_mutex_unlock(mutex_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// A mutex and a monotonic condition variable, the base of the event and the
// semaphore. init_error is 0 when both were made.
struct Monitor {
  Monitor() {
    init_error = pthread_mutex_init(&mutex, nullptr);
    if (init_error != 0) return;
    init_error = posix::InitMonotonicCondition(&cond);
    if (init_error != 0) pthread_mutex_destroy(&mutex);
  }
  ~Monitor() {
    if (init_error != 0) return;
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int init_error = 0;
};

// Keeps `impl` only when its operating-system objects were made; otherwise
// leaves the owner empty with the reason in errno.
template <typename Impl>
void AdoptIfMade(std::unique_ptr<Impl>* owner, Impl* impl) {
  if (impl == nullptr) {
    errno = ENOMEM;
    return;
  }
  const int error = impl->init_error;
  if (error != 0) {
    delete impl;
    errno = error;
    return;
  }
  owner->reset(impl);
}

}  // namespace

// ---------------------------------------------------------------------------

struct RecursiveLock::Impl {
  Impl() {
    pthread_mutexattr_t attributes;
    init_error = pthread_mutexattr_init(&attributes);
    if (init_error != 0) return;
    init_error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (init_error == 0) init_error = pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~Impl() {
    if (init_error == 0) pthread_mutex_destroy(&mutex);
  }

  pthread_mutex_t mutex;
  int init_error = 0;
};

RecursiveLock::RecursiveLock() { AdoptIfMade(&impl_, new (std::nothrow) Impl()); }

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Enter() {
  if (impl_) pthread_mutex_lock(&impl_->mutex);
}

void RecursiveLock::Leave() {
  if (impl_) pthread_mutex_unlock(&impl_->mutex);
}

// ---------------------------------------------------------------------------

// A Set() with nobody waiting leaves `signaled` true for the next Wait(). A
// Set() while threads wait hands one of them a release instead, so that a
// second Set() right after it releases a second waiter rather than being lost
// while the first has not woken yet. Only threads already waiting can take a
// release, and each release ends exactly one Wait().
struct AutoResetEvent::Impl : Monitor {
  bool signaled = false;
  uint32_t waiters = 0;   // threads blocked inside Wait()
  uint32_t releases = 0;  // releases handed to them, not yet taken; <= waiters
};

AutoResetEvent::AutoResetEvent() { AdoptIfMade(&impl_, new (std::nothrow) Impl()); }

AutoResetEvent::~AutoResetEvent() = default;

bool AutoResetEvent::Set() {
  if (!impl_) return false;
  MutexGuard guard(&impl_->mutex);
  if (impl_->waiters > impl_->releases) {
    ++impl_->releases;
    pthread_cond_signal(&impl_->cond);
  } else {
    impl_->signaled = true;
  }
  return true;
}

WaitResult AutoResetEvent::Wait(uint32_t milliseconds) {
  if (!impl_) return kWaitFailed;
  const posix::Deadline deadline(milliseconds);
  MutexGuard guard(&impl_->mutex);
  if (impl_->signaled) {
    impl_->signaled = false;
    return kWaitSignaled;
  }
  ++impl_->waiters;
  for (;;) {
    if (impl_->releases > 0) {
      --impl_->releases;
      --impl_->waiters;
      return kWaitSignaled;
    }
    const int error = deadline.Wait(&impl_->cond, &impl_->mutex);
    if (error == 0) continue;
    // A release that arrived together with the time-out still counts.
    if (impl_->releases > 0) continue;
    --impl_->waiters;
    if (error == ETIMEDOUT) return kWaitTimeout;
    errno = error;
    return kWaitFailed;
  }
}

// ---------------------------------------------------------------------------

struct Semaphore::Impl : Monitor {
  int32_t count = 0;
  int32_t maximum = 0;
};

Semaphore::Semaphore(int32_t initial, int32_t maximum) {
  // The same limits CreateSemaphore enforces.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    errno = EINVAL;
    return;
  }
  Impl* impl = new (std::nothrow) Impl();
  if (impl != nullptr) {
    impl->count = initial;
    impl->maximum = maximum;
  }
  AdoptIfMade(&impl_, impl);
}

Semaphore::~Semaphore() = default;

WaitResult Semaphore::Acquire(uint32_t milliseconds) {
  if (!impl_) return kWaitFailed;
  const posix::Deadline deadline(milliseconds);
  MutexGuard guard(&impl_->mutex);
  while (impl_->count == 0) {
    const int error = deadline.Wait(&impl_->cond, &impl_->mutex);
    if (error == 0 || impl_->count > 0) continue;
    if (error == ETIMEDOUT) return kWaitTimeout;
    errno = error;
    return kWaitFailed;
  }
  --impl_->count;
  return kWaitSignaled;
}

bool Semaphore::Release() {
  if (!impl_) return false;
  MutexGuard guard(&impl_->mutex);
  if (impl_->count >= impl_->maximum) {
    errno = EOVERFLOW;
    return false;
  }
  ++impl_->count;
  pthread_cond_signal(&impl_->cond);
  return true;
}

// ---------------------------------------------------------------------------

int32_t AtomicIncrement(volatile int32_t* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t AtomicDecrement(volatile int32_t* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

}  // namespace qvplatform
