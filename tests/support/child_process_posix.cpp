/*
 * Runs a child with fork and execv, its standard output and error both sent into one pipe; the
 * parent reads that pipe with poll until end of data or the deadline, kills the child on time-out,
 * then reaps it with waitpid for the exit code.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/child_process.h"

namespace qvtest {

namespace {

// Test paths are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

ChildResult RunChild(const std::wstring& program, const std::vector<std::string>& args,
                     uint32_t timeout_ms) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const std::string path = Narrow(program);
  std::vector<char*> argv;
  // argv points into path and args, which outlive the execv call.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails, so the parent then sees exit code 127.
    _exit(127);
  }
  // The parent drops its write end so that read returns 0 once the child's copies are closed.
  close(out[1]);
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has closed: the child is ending
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, as after the SIGKILL on time-out, is not WIFEXITED and keeps
  // exit_code -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

void SetEnvironmentVariableForTest(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

}  // namespace qvtest
