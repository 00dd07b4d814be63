// Real log files, written by the library's own logger into a temporary
// folder, for the log reader's tests.
#ifndef QVNT_TESTS_TOOLS_QVNT_LOG_WRITTEN_LOGS_H_
#define QVNT_TESTS_TOOLS_QVNT_LOG_WRITTEN_LOGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qvtest {

// One log call.
struct LogCall {
  std::wstring className;
  std::wstring function;
  int32_t level;
  std::wstring message;
};

// The calls WrittenLogs makes by default: every level, several classes,
// messages with line breaks, quotes, angle brackets and non-ASCII text.
std::vector<LogCall> SampleCalls();

// Starts a logger configured by a log.ini with "Folder=<temp folder>", makes
// the calls through the library's log call, waits until the logger has
// written them all, and stops it.
class WrittenLogs {
 public:
  explicit WrittenLogs(const std::vector<LogCall>& calls = SampleCalls());

  // The base folder (<temp>/QVLog/<logger name>.log/), the run folder in it,
  // and its Net log file; folders end with the separator.
  const std::wstring& base() const { return base_; }
  const std::wstring& run() const { return run_; }
  std::wstring net_file() const { return run_ + L"QVLogicNet.log"; }
  const std::wstring& temp() const { return temp_.path(); }
  // The Net log file's bytes.
  std::string NetBytes() const;

 private:
  TempFolder temp_;
  std::wstring base_;
  std::wstring run_;
};

// UTF-8 form of wide text.
std::string Utf8(const std::wstring& text);

}  // namespace qvtest

#endif  // QVNT_TESTS_TOOLS_QVNT_LOG_WRITTEN_LOGS_H_
