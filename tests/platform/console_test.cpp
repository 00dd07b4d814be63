/*
 * Tests WriteStandardOutput on POSIX by pointing descriptor 1 at a pipe, socket or file. When
 * nobody reads, a full buffer must give kWouldBlock without waiting or changing the descriptor's
 * flags. When the peer is gone, the write must give kUnavailable with no SIGPIPE. When descriptor
 * 1 is closed or is the caller's own file, nothing is written. StandardOutputSwap restores
 * descriptor 1 at scope exit, and ConsoleTest sets SIGPIPE to its default so that a signal kills
 * the test.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qvplatform {
namespace {

#ifndef _WIN32
// Puts `fd` in the place of standard output for the life of the object.
class StandardOutputSwap {
 public:
  // stdout is flushed before the swap so that text already buffered goes to the old target and not
  // into the new one.
  explicit StandardOutputSwap(int fd) : saved_(dup(1)) {
    fflush(stdout);
    dup2(fd, 1);
  }
  ~StandardOutputSwap() {
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// Writes the text until standard output stops taking it; the count of texts
// it took, or -1 when it never stopped.
int FillUntilRefused(const std::string& text, ConsoleWrite* last) {
  // The 100000 cap ends the loop with -1 if the writes never refuse.
  for (int taken = 0; taken < 100000; ++taken) {
    *last = WriteStandardOutput(text.data(), text.size(), nullptr);
    if (*last != ConsoleWrite::kWritten) return taken;
  }
  return -1;
}

// The default SIGPIPE action ends the process, so a signal fails the test
// by killing it.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_DFL); }
  void TearDown() override { signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int) = nullptr;
};

TEST_F(ConsoleTest, APipeNobodyReadsRefusesWithoutWaitingAndKeepsItsFlags) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int flags = fcntl(ends[1], F_GETFL);
  ConsoleWrite last = ConsoleWrite::kWritten;
  int taken;
  {
    StandardOutputSwap swap(ends[1]);
    taken = FillUntilRefused(std::string(1000, 'x') + "\n", &last);
    EXPECT_EQ(fcntl(1, F_GETFL), flags);  // still blocking for the host
  }
  EXPECT_EQ(last, ConsoleWrite::kWouldBlock);
  EXPECT_GT(taken, 10);  // it did take what fitted
  char buffer[4096];
  // The pipe does hold data, so the refusal came from a full buffer and not from a failed write.
  EXPECT_GT(read(ends[0], buffer, sizeof buffer), 0);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(ConsoleTest, APipeWithoutReaderFailsQuietlyWithoutASignal) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With its read end closed the pipe has no reader, where a plain write would raise SIGPIPE.
  close(ends[0]);
  ConsoleWrite result;
  {
    StandardOutputSwap swap(ends[1]);
    result = WriteStandardOutput("lost\n", 5, nullptr);
  }
  close(ends[1]);
  EXPECT_EQ(result, ConsoleWrite::kUnavailable);
  sigset_t pending;
  // A SIGPIPE blocked during the write would be left pending, so this checks that none was raised
  // at all.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(ConsoleTest, ASocketNobodyReadsRefusesAndOneWithoutPeerRaisesNoSignal) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ConsoleWrite last = ConsoleWrite::kWritten;
  {
    StandardOutputSwap swap(ends[0]);
    EXPECT_GE(FillUntilRefused(std::string(1000, 'x'), &last), 0);
    EXPECT_EQ(last, ConsoleWrite::kWouldBlock);
    // Closing the peer makes the next write one without a reader.
    close(ends[1]);
    EXPECT_EQ(WriteStandardOutput("x", 1, nullptr), ConsoleWrite::kUnavailable);
  }
  close(ends[0]);
}

TEST_F(ConsoleTest, AClosedStandardOutputOrTheCallersOwnFileGetsNothing) {
  qvtest::TempFolder temp;
  File own = File::OpenForAppending(temp / L"own.log");
  ASSERT_TRUE(own.valid());
  const int own_fd = open(qvtest::Narrow(temp / L"own.log").c_str(), O_WRONLY);
  {
    StandardOutputSwap swap(own_fd);
    // Descriptor 1 now refers to the caller's own log, so the write is refused and does not echo
    // into itself; with nullptr it goes through, leaving exactly one copy.
    EXPECT_EQ(WriteStandardOutput("echo\n", 5, &own), ConsoleWrite::kUnavailable);
    EXPECT_EQ(WriteStandardOutput("echo\n", 5, nullptr), ConsoleWrite::kWritten);
  }
  close(own_fd);
  std::string bytes;
  ASSERT_TRUE(qvtest::ReadFileBytes(temp / L"own.log", &bytes));
  EXPECT_EQ(bytes, "echo\n");

  const int saved = dup(1);
  fflush(stdout);
  close(1);
  const ConsoleWrite closed = WriteStandardOutput("x", 1, nullptr);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(closed, ConsoleWrite::kUnavailable);
}
#endif

}  // namespace
}  // namespace qvplatform
