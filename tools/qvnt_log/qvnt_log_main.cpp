// qvnt_log: prints, filters and follows the library's log files.
#include <iostream>
#include <string>
#include <vector>

#include "tools/qvnt_log/log_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qvlog::ToolOptions options;
  std::string error;
  if (!qvlog::ParseToolOptions(args, &options, &error)) {
    std::cerr << "qvnt_log: " << error << "\n";
    return qvlog::kExitUsage;
  }
  if (options.help) {
    std::cout << qvlog::ToolUsage();
    return qvlog::kExitOk;
  }
  if (options.version) {
    std::cout << "qvnt_log " << QVNT_VERSION_TEXT << "\n";
    return qvlog::kExitOk;
  }
  std::ios::sync_with_stdio(false);
  return qvlog::RunLogTool(options, std::cout, std::cerr);
}
