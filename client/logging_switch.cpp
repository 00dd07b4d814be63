#include "client/logging_switch.h"

#include <string>

#include "client/module_instance.h"
#include "platform/files.h"
#include "util/logging/logger_config.h"
#include "util/logging/thread_logger.h"
#include "util/paths.h"

namespace qvnet {

std::wstring LibraryLogName(const std::wstring& fileTitle) {
  static const std::wstring kSharedObject = L".so.";
  const size_t at = fileTitle.rfind(kSharedObject);
  if (at == std::wstring::npos || at == 0) return fileTitle;
  const size_t versionStart = at + kSharedObject.size();
  if (versionStart == fileTitle.size()) return fileTitle;
  for (size_t i = versionStart; i < fileTitle.size(); ++i) {
    const wchar_t c = fileTitle[i];
    if (c != L'.' && (c < L'0' || c > L'9')) return fileTitle;
  }
  return fileTitle.substr(0, at + kSharedObject.size() - 1);
}

bool StartLoggingIfAsked() {
  try {
    const std::wstring iniPath = qvutil::logimpl::ProcessLogIniPath();
    // Only a regular file counts: a pipe or device of that name could hold up
    // the logger that reads it.
    if (iniPath.empty() || !qvplatform::IsRegularFile(iniPath)) return true;
    return qvutil::StartLogger(LibraryLogName(qvutil::GetModuleFileTitle(g_hInstance)));
  } catch (...) {
    // A logger that cannot be built leaves the client working, unlogged.
    return false;
  }
}

void StopLogging() { qvutil::StopLogger(); }

}  // namespace qvnet
