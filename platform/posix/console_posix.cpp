#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/console.h"
#include "platform/files.h"

namespace qvplatform {
namespace {

constexpr int kStandardOutput = 1;

// Another name for whatever fd 1 refers to. Opening it gives an open file
// description of our own for the same pipe or terminal, whose flags (made
// non-blocking here) the host does not share.
constexpr char kStandardOutputLink[] = "/proc/self/fd/1";

// Blocks, on the calling thread while it lives, the signals a write to a
// pipe or terminal can raise: SIGPIPE (the reader has gone) and SIGTTOU (a
// background process writing to a terminal set to `tostop`, which would stop
// the whole host; with the signal blocked the terminal takes the write
// instead). A SIGPIPE that a write raised meanwhile (Raised) is taken off the
// thread before the old mask comes back, so the host never receives it; one
// that was pending before is left for the host. SIGTTOU is never raised
// while blocked.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t blocked = pipe_;
    sigaddset(&blocked, SIGTTOU);
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &blocked, &old_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (raised_ && !was_pending_) {
      sigset_t pending;
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now = {0, 0};
        sigtimedwait(&pipe_, nullptr, &now);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  // A write failed with EPIPE, which raises SIGPIPE on this thread.
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

// Writes everything with write(2), waiting as the descriptor's mode says.
ConsoleWrite WriteAll(int fd, const char* text, size_t size, SigpipeBlock* block) {
  while (size > 0) {
    const ssize_t done = write(fd, text, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ConsoleWrite::kWouldBlock;
      if (errno == EPIPE && block != nullptr) block->Raised();
      return ConsoleWrite::kUnavailable;
    }
    text += done;
    size -= static_cast<size_t>(done);
  }
  return ConsoleWrite::kWritten;
}

// A socket takes flags per call: no waiting and no signal.
ConsoleWrite SendAll(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t done = send(kStandardOutput, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ConsoleWrite::kWouldBlock;
      return ConsoleWrite::kUnavailable;
    }
    text += done;
    size -= static_cast<size_t>(done);
  }
  return ConsoleWrite::kWritten;
}

// Without a description of our own (no /proc): pieces no longer than
// PIPE_BUF, each only when poll says the pipe has room. A pipe with room
// takes such a piece whole at once; only a writer of the host's filling the
// pipe between the poll and the write could still hold it back.
ConsoleWrite WriteWhenRoom(const char* text, size_t size, SigpipeBlock* block) {
  while (size > 0) {
    pollfd ready = {kStandardOutput, POLLOUT, 0};
    int polled;
    do {
      polled = poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return ConsoleWrite::kUnavailable;
    }
    if (polled == 0) return ConsoleWrite::kWouldBlock;
    const size_t piece = size < PIPE_BUF ? size : PIPE_BUF;
    const ConsoleWrite result = WriteAll(kStandardOutput, text, piece, block);
    if (result != ConsoleWrite::kWritten) return result;
    text += piece;
    size -= piece;
  }
  return ConsoleWrite::kWritten;
}

// A pipe or a terminal, which can hold a writer back for as long as its
// reader likes.
ConsoleWrite WriteWithoutWaiting(const char* text, size_t size, const struct stat& out) {
  SigpipeBlock block;
  int fd;
  do {
    fd = open(kStandardOutputLink, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A pipe that nobody can read any more refuses a non-blocking writer.
    if (errno == ENXIO) return ConsoleWrite::kUnavailable;
    return WriteWhenRoom(text, size, &block);
  }
  struct stat opened;
  ConsoleWrite result = ConsoleWrite::kUnavailable;
  // fd 1 may have been replaced since it was looked at.
  if (fstat(fd, &opened) == 0 && opened.st_dev == out.st_dev && opened.st_ino == out.st_ino) {
    result = WriteAll(fd, text, size, &block);
  }
  close(fd);
  return result;
}

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

ConsoleWrite WriteStandardOutput(const char* text, size_t size, const File* own) {
  std::lock_guard<std::mutex> serialised(ConsoleMutex());
  struct stat out;
  if (fstat(kStandardOutput, &out) != 0) return ConsoleWrite::kUnavailable;
  if (own != nullptr && own->IsStandardOutput()) return ConsoleWrite::kUnavailable;
  if (size == 0) return ConsoleWrite::kWritten;
  if (S_ISSOCK(out.st_mode)) return SendAll(text, size);
  if (S_ISFIFO(out.st_mode) || (S_ISCHR(out.st_mode) && isatty(kStandardOutput) == 1)) {
    return WriteWithoutWaiting(text, size, out);
  }
  // A regular file, or a device such as /dev/null.
  return WriteAll(kStandardOutput, text, size, nullptr);
}

bool StandardOutputIsTerminal() { return isatty(kStandardOutput) == 1; }

}  // namespace qvplatform
