// Where the example hosts' log files went, for the demo's last lines. The
// client library logs only when a log.ini lies beside the host executable;
// its files then go to a run folder of their own, one per host process, in
// the base folder that log.ini sets (by default below the per-user data
// folder "QV").
#ifndef QVNT_TOOLS_QVNT_DEMO_DEMO_LOG_FOLDER_H_
#define QVNT_TOOLS_QVNT_DEMO_DEMO_LOG_FOLDER_H_

#include <filesystem>
#include <string>

namespace qvtools {

// A line for the demo's report: the run folders made since `since` when the
// hosts in `hosts_folder` have a log.ini, or how to switch logging on when
// they have none.
std::string DescribeLogFiles(const std::filesystem::path& hosts_folder,
                             std::filesystem::file_time_type since);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_DEMO_DEMO_LOG_FOLDER_H_
