// Threads, as the library's job threads and worker threads need them.
#ifndef QVNT_PLATFORM_THREAD_H_
#define QVNT_PLATFORM_THREAD_H_

#include <cstdint>
#include <memory>

#include "platform/sync.h"

namespace qvplatform {

// A thread's body. Its result becomes the thread's exit code.
using ThreadEntry = uint32_t (*)(void* argument);

// Exit code reported for a thread that still runs (STILL_ACTIVE).
constexpr uint32_t kStillActive = 259;

// Owner of one thread handle. Move-only; an empty handle refers to no thread.
// Destroying or closing a handle releases it without stopping the thread,
// which then runs on and ends by itself.
class ThreadHandle {
 public:
  ThreadHandle();
  ~ThreadHandle();
  ThreadHandle(ThreadHandle&& other) noexcept;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  // Creates a thread that runs entry(argument), with the default stack size.
  // A suspended thread does not run until Resume(). On failure the handle is
  // empty and LastError() says why. *thread_id receives the new thread's
  // identifier (the value CurrentThreadId() returns on it) when not null.
  static ThreadHandle Start(ThreadEntry entry, void* argument, bool suspended, uint32_t* thread_id);

  bool valid() const { return impl_ != nullptr; }

  // Lets a suspended thread run. Does nothing for a running one.
  bool Resume();
  // Runs the thread two steps below normal priority (THREAD_PRIORITY_LOWEST).
  bool SetLowestPriority();
  // Waits until the thread has ended: kWaitSignaled once it has (at once for
  // an ended thread, any number of times), kWaitTimeout after the time-out.
  WaitResult Wait(uint32_t milliseconds = kInfinite);
  // The exit code of an ended thread, or kStillActive while it runs.
  bool GetExitCode(uint32_t* code) const;
  // Releases the handle; the handle is empty afterwards.
  void Close();

 private:
  struct Impl;
  explicit ThreadHandle(Impl* impl);
  Impl* impl_;
};

// The calling thread's numeric identifier (GetCurrentThreadId).
uint32_t CurrentThreadId();

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_THREAD_H_
