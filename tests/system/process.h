// Programs run as real processes for the system tests: started with their
// output going to a file, signalled, waited for, and read while they run.
// POSIX only: these tests stop, continue and kill processes with signals.
#ifndef QVNT_TESTS_SYSTEM_PROCESS_H_
#define QVNT_TESTS_SYSTEM_PROCESS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/common/child_process.h"

namespace qvtest {

// A child process that can also be signalled.
class Process {
 public:
  // Starts `program` with `args`; standard output and error go to `output`.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& output);
  // Sends `signal`; false when the process has ended.
  bool Signal(int signal);
  // Waits up to timeout_ms for the end; true with the exit code (-1 for a
  // death by signal) once ended.
  bool Wait(uint32_t timeout_ms, int* exit_code) { return child_.Wait(timeout_ms, exit_code); }
  // Kills it (SIGKILL) and reaps it; a process that still runs is killed
  // when the object goes, too.
  void Kill() { child_.Kill(); }
  bool running() const { return child_.ProcessId() > 0; }

 private:
  qvtools::ChildProcess child_;
};

// The whole of a file, or "" when it cannot be read.
std::string ReadText(const std::string& path);

// Waits up to timeout_ms for a line of `path` that starts with `prefix`;
// returns the rest of that line, or "" on time-out.
std::string WaitForLine(const std::string& path, const std::string& prefix, uint32_t timeout_ms);

// The key=value pairs of the first line of `text` that starts with `prefix`
// followed by a space.
std::map<std::string, std::string> ReadPairs(const std::string& text, const std::string& prefix);

// A comma-separated list of numbers.
std::vector<long> ReadNumbers(const std::string& text);

// The folder of the running test program, where the other programs are built.
std::string ProgramFolder();

// Starts qvnt_server with `args` (and --port 0 unless args give a port),
// output to `output`; returns its port, or 0 when it did not start listening.
uint16_t StartServer(Process* server, const std::vector<std::string>& args,
                     const std::string& output);

}  // namespace qvtest

#endif  // QVNT_TESTS_SYSTEM_PROCESS_H_
