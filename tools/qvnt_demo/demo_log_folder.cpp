#include "tools/qvnt_demo/demo_log_folder.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "util/logging/logger_config.h"

namespace qvtools {
namespace fs = std::filesystem;

std::string DescribeLogFiles(const fs::path& hosts_folder, fs::file_time_type since) {
  std::error_code ignored;
  if (!fs::is_regular_file(hosts_folder / "log.ini", ignored)) {
    return "no log files: put a log.ini beside the hosts in " + hosts_folder.string() +
           " to have the client library log";
  }
  // The base folder the hosts' loggers use: the default one, or where a
  // "Folder" line of log.ini moves it (for "./", the hosts' folder, which is
  // the demo's too). Each host process starts a run folder of its own in it.
  qvutil::logimpl::LoggerConfig config = qvutil::logimpl::DefaultLoggerConfig(QVNT_LIBRARY_FILE);
  qvutil::logimpl::ReadLogIni((hosts_folder / "log.ini").wstring(), config);
  const fs::path base(config.folder);
  std::vector<std::string> runs;
  for (fs::directory_iterator it(base, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    std::error_code unreadable;
    if (it->is_directory(unreadable) && it->last_write_time(unreadable) >= since && !unreadable) {
      runs.push_back(it->path().filename().string());
    }
  }
  if (runs.empty()) return "log.ini found, but no new run folder in " + base.string();
  std::sort(runs.begin(), runs.end());
  std::string text = "log files: in " + base.string() + ", run folders";
  for (size_t i = 0; i < runs.size(); ++i) text += (i == 0 ? " \"" : ", \"") + runs[i] + "\"";
  return text;
}

}  // namespace qvtools
