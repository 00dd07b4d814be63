// The processor time one thread has used, readable from any thread: the
// server's benchmark measures the serving thread's time while it runs.
#ifndef QVNT_TOOLS_COMMON_THREAD_CPU_CLOCK_H_
#define QVNT_TOOLS_COMMON_THREAD_CPU_CLOCK_H_

#include <cstdint>
#include <memory>

namespace qvtools {

class ThreadCpuClock {
 public:
  // The clock of the calling thread. It must not be read after that thread
  // has ended.
  static ThreadCpuClock OfThisThread();

  ThreadCpuClock();
  ~ThreadCpuClock();
  ThreadCpuClock(ThreadCpuClock&&) noexcept;
  ThreadCpuClock& operator=(ThreadCpuClock&&) noexcept;

  // Nanoseconds of processor time (user and system) the thread has used;
  // 0 when it cannot be read.
  uint64_t Nanoseconds() const;

  struct Handle;

 private:
  std::unique_ptr<Handle> handle_;
};

}  // namespace qvtools

#endif  // QVNT_TOOLS_COMMON_THREAD_CPU_CLOCK_H_
