/*
 * Reads a thread's kernel plus user time with GetThreadTimes on a real thread handle. The handle
 * is opened once and closed when the Handle is destroyed; moves hand it over, so it is closed
 * once.
 */
#include "platform/win32/windows_include.h"
#include "tools/common/thread_cpu_clock.h"

namespace qvtools {

struct ThreadCpuClock::Handle {
  HANDLE thread;
  ~Handle() { CloseHandle(thread); }
};

ThreadCpuClock ThreadCpuClock::OfThisThread() {
  ThreadCpuClock result;
  // Opened by id, because the pseudo handle from GetCurrentThread would name whichever thread
  // later reads the clock.
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
  if (thread != nullptr) result.handle_.reset(new Handle{thread});
  return result;
}

ThreadCpuClock::ThreadCpuClock() = default;
ThreadCpuClock::~ThreadCpuClock() = default;
ThreadCpuClock::ThreadCpuClock(ThreadCpuClock&&) noexcept = default;
ThreadCpuClock& ThreadCpuClock::operator=(ThreadCpuClock&&) noexcept = default;

uint64_t ThreadCpuClock::Nanoseconds() const {
  FILETIME created, exited, kernel, user;
  if (handle_ == nullptr || !GetThreadTimes(handle_->thread, &created, &exited, &kernel, &user)) {
    return 0;
  }
  auto ticks = [](const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  // Example: 15000000 ticks of kernel plus user time give 1500000000 ns, 1.5 s.
  return (ticks(kernel) + ticks(user)) * 100u;  // 100-nanosecond units
}

}  // namespace qvtools
