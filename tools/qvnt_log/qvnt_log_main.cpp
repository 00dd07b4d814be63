// qvnt_log: prints, filters and follows the library's log files.
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/qvnt_log/log_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qvlog::ToolOptions options;
  std::string error;
  // Bad usage prints the reader's message through UsageError and exits with kExitUsage, before
  // help or version are looked at.
  if (!qvlog::ParseToolOptions(args, &options, &error)) {
    std::cerr << qvcli::UsageError("qvnt_log", error) << "\n";
    return qvcli::kExitUsage;
  }
  if (options.help) {
    std::cout << qvlog::ToolUsage();
    return qvcli::kExitOk;
  }
  if (options.version) {
    std::cout << qvcli::VersionLine("qvnt_log") << "\n";
    return qvcli::kExitOk;
  }
  // Unties the C++ streams from C stdio so that they buffer the records on their own; this path
  // has written nothing yet, so the change takes effect cleanly.
  std::ios::sync_with_stdio(false);
  return qvlog::RunLogTool(options, std::cout, std::cerr);
}
