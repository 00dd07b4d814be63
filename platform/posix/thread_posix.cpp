#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/fault_points.h"
#include "platform/posix/deadline.h"
#include "platform/thread.h"

namespace qvplatform {
namespace {

// The highest nice value Linux accepts.
constexpr int kWeakestNice = 19;
// THREAD_PRIORITY_LOWEST is two steps below normal.
constexpr int kLowestPriorityNiceSteps = 2;

// State shared by a thread and its handle. Each side holds one reference and
// the last one to let go frees it, so a handle may be closed while the thread
// runs and the thread may end while the handle is open.
struct ThreadControl {
  ThreadControl() {
    init_error = pthread_mutex_init(&mutex, nullptr);
    if (init_error != 0) return;
    init_error = posix::InitMonotonicCondition(&cond);
    if (init_error != 0) pthread_mutex_destroy(&mutex);
  }
  ~ThreadControl() {
    if (init_error != 0) return;
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
  ThreadControl(const ThreadControl&) = delete;
  ThreadControl& operator=(const ThreadControl&) = delete;

  pthread_mutex_t mutex;
  // Signalled on every change below; each waiter checks its own condition.
  pthread_cond_t cond;
  int init_error = 0;

  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  int references = 1;
  bool id_published = false;  // `id` is set
  uint32_t id = 0;
  bool gate_open = false;  // the thread may call its entry
  bool finished = false;   // the entry has returned; `exit_code` is set
  uint32_t exit_code = kStillActive;
};

class ControlGuard {
 public:
  explicit ControlGuard(ThreadControl* control) : mutex_(&control->mutex) {
    pthread_mutex_lock(mutex_);
  }
  ~ControlGuard() { pthread_mutex_unlock(mutex_); }
  ControlGuard(const ControlGuard&) = delete;
  ControlGuard& operator=(const ControlGuard&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

void ReleaseControl(ThreadControl* control) {
  bool last;
  {
    ControlGuard guard(control);
    last = --control->references == 0;
  }
  if (last) delete control;
}

void* RunThread(void* raw_control) {
  auto* control = static_cast<ThreadControl*>(raw_control);
  ThreadEntry entry;
  void* argument;
  {
    ControlGuard guard(control);
    control->id = CurrentThreadId();
    control->id_published = true;
    pthread_cond_broadcast(&control->cond);
    // A suspended thread stops here until Resume() opens the gate.
    while (!control->gate_open) pthread_cond_wait(&control->cond, &control->mutex);
    entry = control->entry;
    argument = control->argument;
  }

  // The library's threads write log files, and a write past the host's
  // file size limit raises SIGXFSZ on the writing thread, whose default
  // action ends the process. Blocked here, the write fails with EFBIG and is
  // handled like a full disk; the host's own threads keep its settings.
  sigset_t file_size;
  sigemptyset(&file_size);
  sigaddset(&file_size, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &file_size, nullptr);

  const uint32_t exit_code = entry(argument);

  {
    ControlGuard guard(control);
    control->exit_code = exit_code;
    control->finished = true;
    pthread_cond_broadcast(&control->cond);
  }
  ReleaseControl(control);
  return nullptr;
}

}  // namespace

struct ThreadHandle::Impl {
  ThreadControl* control;
  pthread_t thread;
};

ThreadHandle::ThreadHandle() : impl_(nullptr) {}

ThreadHandle::ThreadHandle(Impl* impl) : impl_(impl) {}

ThreadHandle::~ThreadHandle() { Close(); }

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

ThreadHandle ThreadHandle::Start(ThreadEntry entry, void* argument, bool suspended,
                                 uint32_t* thread_id) {
  if constexpr (internal::kFaultPoints) {
    if (internal::ConsumeInjectedThreadStartFailure()) {
      errno = EAGAIN;
      return ThreadHandle();
    }
  }
  if (entry == nullptr) {
    errno = EINVAL;
    return ThreadHandle();
  }
  auto* control = new (std::nothrow) ThreadControl();
  auto* impl = new (std::nothrow) Impl();
  if (control == nullptr || impl == nullptr || control->init_error != 0) {
    const int error = control == nullptr || impl == nullptr ? ENOMEM : control->init_error;
    delete control;
    delete impl;
    errno = error;
    return ThreadHandle();
  }
  control->entry = entry;
  control->argument = argument;
  control->gate_open = !suspended;
  control->references = 2;  // this handle and the thread

  const int error = pthread_create(&impl->thread, nullptr, &RunThread, control);
  if (error != 0) {
    delete control;
    delete impl;
    errno = error;
    return ThreadHandle();
  }
  impl->control = control;

  // The identifier is only known on the new thread; wait for it there, so
  // that even a suspended thread reports it before Start returns.
  uint32_t id;
  {
    ControlGuard guard(control);
    while (!control->id_published) pthread_cond_wait(&control->cond, &control->mutex);
    id = control->id;
  }
  if (thread_id != nullptr) *thread_id = id;
  return ThreadHandle(impl);
}

bool ThreadHandle::Resume() {
  if (!impl_) return false;
  ThreadControl* control = impl_->control;
  ControlGuard guard(control);
  control->gate_open = true;
  pthread_cond_broadcast(&control->cond);
  return true;
}

bool ThreadHandle::SetLowestPriority() {
  if (!impl_) return false;
  ThreadControl* control = impl_->control;
  pid_t id;
  {
    ControlGuard guard(control);
    // An ended thread's identifier may already name another thread.
    if (control->finished) {
      errno = ESRCH;
      return false;
    }
    id = static_cast<pid_t>(control->id);
  }
  // Linux keeps a nice value per thread, addressed by its thread id.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  if (nice == -1 && errno != 0) return false;
  const int lowered = std::min(nice + kLowestPriorityNiceSteps, kWeakestNice);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(id), lowered) == 0;
}

WaitResult ThreadHandle::Wait(uint32_t milliseconds) {
  if (!impl_) return kWaitFailed;
  ThreadControl* control = impl_->control;
  const posix::Deadline deadline(milliseconds);
  ControlGuard guard(control);
  while (!control->finished) {
    const int error = deadline.Wait(&control->cond, &control->mutex);
    if (error == 0 || control->finished) continue;
    if (error == ETIMEDOUT) return kWaitTimeout;
    errno = error;
    return kWaitFailed;
  }
  return kWaitSignaled;
}

bool ThreadHandle::GetExitCode(uint32_t* code) const {
  if (!impl_ || code == nullptr) return false;
  ThreadControl* control = impl_->control;
  ControlGuard guard(control);
  *code = control->finished ? control->exit_code : kStillActive;
  return true;
}

void ThreadHandle::Close() {
  if (!impl_) return;
  ThreadControl* control = impl_->control;
  bool finished;
  {
    ControlGuard guard(control);
    finished = control->finished;
  }
  // A thread whose entry has returned is only leaving RunThread, so joining it
  // is quick and frees it at once; a running one is left to free itself.
  if (finished) {
    pthread_join(impl_->thread, nullptr);
  } else {
    pthread_detach(impl_->thread);
  }
  ReleaseControl(control);
  delete impl_;
  impl_ = nullptr;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace qvplatform
