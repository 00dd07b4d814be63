#include "util/logging/logger_imps.h"

#include <cstdint>
#include <limits>

#include "platform/clock.h"
#include "platform/files.h"
#include "util/logging/log_folders.h"
#include "util/paths.h"

namespace qvutil {
namespace logimpl {
namespace {

// The configuration for a logger called `name`, from the defaults and the
// log.ini at `iniPath`. Reading works on a copy, so a failure part way
// through leaves the defaults rather than half of the file.
LoggerConfig BuildConfig(const std::wstring& name, const std::wstring& iniPath) {
  LoggerConfig defaults;
  try {
    defaults = DefaultLoggerConfig(name);
  } catch (...) {
    return LoggerConfig();  // No folder: the logger writes nothing.
  }
  try {
    LoggerConfig config = defaults;
    ReadLogIni(iniPath, config);
    return config;
  } catch (...) {
    return defaults;
  }
}

}  // namespace

CLoggerImps::CLoggerImps(const std::wstring& name) : CLoggerImps(name, ProcessLogIniPath()) {}

CLoggerImps::CLoggerImps(const std::wstring& name, const std::wstring& iniPath) {
  try {
    Configure(BuildConfig(name, iniPath));
  } catch (...) {
    // A logger that cannot be configured drops every event.
    m_appenders.clear();
  }
}

void CLoggerImps::Log(const LogEvent& event) {
  for (const RefPtr<IAppender>& appender : m_appenders) appender->DoAppend(event);
}

void CLoggerImps::Flush() {
  for (const RefPtr<IAppender>& appender : m_appenders) appender->Flush();
}

void CLoggerImps::Configure(const LoggerConfig& settings) {
  if (settings.folder.empty()) return;

  // Counted before the new run folder exists, so maxFolders remain with it.
  // 64-bit arithmetic: a very negative maxFolders must not overflow.
  const int64_t count = CountSubfolders(settings.folder);
  if (count >= settings.maxFolders) {
    const int64_t excess = count - settings.maxFolders + 1;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    PruneRunFolders(settings.folder, static_cast<int32_t>(excess < limit ? excess : limit));
  }

  std::wstring runFolder = settings.folder;
  runFolder += RunFolderName(qvplatform::ReadLocalTime());
  runFolder += qvplatform::kPathSeparator;
  if (!CreateFolder(runFolder.c_str())) return;
  SetupAppenders(m_appenders, settings.levelMask, settings.category, runFolder);
}

}  // namespace logimpl
}  // namespace qvutil
