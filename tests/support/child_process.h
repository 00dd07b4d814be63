// Running a program to its end as a child process, for tests that need a
// real host process of their own (its own executable folder, environment
// and output). Built on the tools' ChildProcess.
#ifndef QVNT_TESTS_SUPPORT_CHILD_PROCESS_H_
#define QVNT_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct ChildResult {
  bool started = false;
  bool timed_out = false;  // it was killed after the time-out
  int exit_code = -1;
  std::string output;  // standard output and standard error, as bytes
};

// Runs `program` (a full path) with `args` and this process's environment,
// waits up to timeout_ms for it to end, and collects what it printed.
ChildResult RunChild(const std::wstring& program, const std::vector<std::string>& args,
                     uint32_t timeout_ms);

// Sets (or, with null, removes) a variable of this process's environment,
// which children inherit.
void SetEnvironmentVariableForTest(const char* name, const char* value);

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_CHILD_PROCESS_H_
