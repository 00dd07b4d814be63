// CLoggerImps: the logger that writes, configured once from log.ini.
#ifndef QVNT_UTIL_LOGGING_LOGGER_IMPS_H_
#define QVNT_UTIL_LOGGING_LOGGER_IMPS_H_

#include <string>
#include <vector>

#include "util/logging/appenders.h"
#include "util/logging/logger.h"
#include "util/logging/logger_config.h"
#include "util/ref_ptr.h"

namespace qvutil {
namespace logimpl {

// Built on the asynchronous logger's worker thread and used only there: it
// holds no lock of its own (each appender locks itself).
class CLoggerImps : public ILogger {
 public:
  // Configures from log.ini in the host executable's folder. `name` names
  // the logger (empty: the host executable's file name) and, when log.ini
  // sets "Folder", the logger's own base folder. Never throws: whatever goes
  // wrong while reading leaves the defaults, and whatever goes wrong while
  // configuring leaves a logger that drops every event.
  explicit CLoggerImps(const std::wstring& name);
  // The same, with log.ini read from `iniPath` instead.
  CLoggerImps(const std::wstring& name, const std::wstring& iniPath);
  ~CLoggerImps() override = default;

  CLoggerImps(const CLoggerImps&) = delete;
  CLoggerImps& operator=(const CLoggerImps&) = delete;

  // Offers the event to every appender in creation order; with no appenders
  // the event is dropped. An appender's error propagates.
  void Log(const LogEvent& event) override;
  // Lets every appender write what it has gathered.
  void Flush() override;

  // Prunes the oldest run folders of settings.folder down to
  // settings.maxFolders - 1, makes a new run folder named after the local
  // time and appends the six file appenders writing into it. Does nothing
  // when settings.folder is empty or the run folder cannot be made.
  void Configure(const LoggerConfig& settings) override;

  // The appenders in creation order.
  const std::vector<RefPtr<IAppender>>& appenders() const { return m_appenders; }

 private:
  std::vector<RefPtr<IAppender>> m_appenders;
};

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LOGGER_IMPS_H_
