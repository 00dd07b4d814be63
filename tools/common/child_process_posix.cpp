/*
 * Runs a program as a child with posix_spawn, writing its output and error into one file. The
 * child is tracked through a pid that is valid from a successful Start until the child is reaped.
 * Wait polls waitpid without blocking, every 5 ms, until a deadline. Kill sends SIGKILL and reaps
 * at once, and the destructor does the same to a child still running. Once reaped, ended stays set
 * and the exit code is kept, so Wait can be repeated.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/common/child_process.h"

extern char** environ;

namespace qvtools {

// pid is -1 before Start, after a failed Start and after reaping; ended with pid -1 means there is
// a result to report.
struct ChildProcess::Impl {
  pid_t pid = -1;
  bool ended = false;
  int exit_code = -1;
};

ChildProcess::ChildProcess() : impl_(new Impl) {}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& output, std::string* error) {
  const std::string path = program.string();
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers; path and the arguments stay alive for the whole call.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both actions run in the child: fd 1 opens the file, then fd 2 becomes a copy of fd 1, so both
  // streams share one file offset.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // posix_spawn rather than fork: this process has other threads running.
  const int result =
      posix_spawn(&impl_->pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno, hence strerror(result).
  if (result != 0) {
    impl_->pid = -1;
    *error = "cannot start " + path + ": " + std::strerror(result);
    return false;
  }
  impl_->ended = false;
  return true;
}

bool ChildProcess::Wait(uint32_t timeout_ms, int* exit_code) {
  // Never started: nothing to wait for.
  if (impl_->pid < 0 && !impl_->ended) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!impl_->ended) {
    int status = 0;
    const pid_t done = waitpid(impl_->pid, &status, WNOHANG);
    if (done == impl_->pid) {
      impl_->ended = true;
      // A child ended by a signal reports -1.
      impl_->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      impl_->pid = -1;
      break;
    }
    if (done < 0 && errno != EINTR) {
      impl_->ended = true;  // not our child any more; nothing to wait for
      impl_->pid = -1;
      break;
    }
    // With timeout_ms 0 the child is checked exactly once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *exit_code = impl_->exit_code;
  return true;
}

void ChildProcess::Kill() {
  if (impl_->pid < 0) return;
  kill(impl_->pid, SIGKILL);
  int status = 0;
  // The blocking wait reaps the killed child so it leaves no zombie; a signal interrupt retries
  // it.
  while (waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  impl_->pid = -1;
  impl_->ended = true;
  impl_->exit_code = -1;
}

long ChildProcess::ProcessId() const { return impl_->pid > 0 ? static_cast<long>(impl_->pid) : -1; }

}  // namespace qvtools
