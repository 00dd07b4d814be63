// qvnt_log: reads, filters and follows the library's log files. The command
// line, and the run itself with its output streams given, so that tests can
// drive it without a process.
#ifndef QVNT_TOOLS_QVNT_LOG_LOG_TOOL_H_
#define QVNT_TOOLS_QVNT_LOG_LOG_TOOL_H_

#include <ostream>
#include <string>
#include <vector>

#include "tools/qvnt_log/log_filter.h"

namespace qvlog {

struct ToolOptions {
  bool help = false;
  bool version = false;
  bool json = false;
  bool follow = false;
  double durationSeconds = 0;  // with follow: stop after this long; 0 runs until stopped
  std::string path;            // empty: the default base folder
  RecordFilter filter;
};

// Reads the arguments (without the program name) with the tools' shared
// command-line reader. False, with a message that says what is wrong and what
// is expected, on bad usage.
bool ParseToolOptions(const std::vector<std::string>& args, ToolOptions* options,
                      std::string* error);

std::string ToolUsage();

// Runs qvnt_log: records to `out`, notes and problems to `err`. Returns the
// exit code: qvcli::kExitOk, or qvcli::kExitFailure when nothing could be
// read (no such path, no run folder, an unreadable file, bytes that hold no
// record). With options.follow a path that is not there yet is waited for.
int RunLogTool(const ToolOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qvlog

#endif  // QVNT_TOOLS_QVNT_LOG_LOG_TOOL_H_
