#include "client/logging_switch.h"

#include <string>

#include "client/module_instance.h"
#include "platform/files.h"
#include "util/logging/logger_config.h"
#include "util/logging/thread_logger.h"
#include "util/paths.h"

namespace qvnet {

bool StartLoggingIfAsked() {
  try {
    const std::wstring iniPath = qvutil::logimpl::ProcessLogIniPath();
    // Only a regular file counts: a pipe or device of that name could hold up
    // the logger that reads it.
    if (iniPath.empty() || !qvplatform::IsRegularFile(iniPath)) return true;
    return qvutil::StartLogger(qvutil::GetModuleFileTitle(g_hInstance));
  } catch (...) {
    // A logger that cannot be built leaves the client working, unlogged.
    return false;
  }
}

void StopLogging() { qvutil::StopLogger(); }

}  // namespace qvnet
