// Another program run as a child process, with its standard output and error
// going to a file: the demo starts its two hosts this way. The POSIX and the
// Win32 implementation live in child_process_posix.cpp and
// child_process_win32.cpp; the build picks one.
#ifndef QVNT_TOOLS_COMMON_CHILD_PROCESS_H_
#define QVNT_TOOLS_COMMON_CHILD_PROCESS_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qvtools {

class ChildProcess {
 public:
  ChildProcess();
  // A child that still runs is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `arguments` (UTF-8) and this process's environment;
  // its standard output and error go to `output`, which is created or
  // emptied. False, with the reason in *error, when it cannot be started.
  bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::filesystem::path& output, std::string* error);

  // Waits up to timeout_ms for the child to end. True once it has ended, with
  // its exit code in *exit_code (-1 when it did not exit normally); false
  // while it still runs. May be called again after it has ended.
  bool Wait(uint32_t timeout_ms, int* exit_code);

  // Ends the child at once, if it still runs.
  void Kill();

  // The system's id of the child while it runs (not yet waited for), for
  // whatever else the caller does to it; -1 otherwise.
  long ProcessId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvtools

#endif  // QVNT_TOOLS_COMMON_CHILD_PROCESS_H_
