// Reading one log file, at once or piece by piece while it grows.
#ifndef QVNT_TOOLS_QVNT_LOG_LOG_FILE_READER_H_
#define QVNT_TOOLS_QVNT_LOG_LOG_FILE_READER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/qvnt_log/log_records.h"

namespace qvlog {

class LogFileReader {
 public:
  explicit LogFileReader(std::filesystem::path path);

  // Reads what the file holds beyond what was read before and appends the
  // records it completes. The file is opened for each call and closed again,
  // sharing it with the writer, so a file that is replaced or cut shorter is
  // noticed: it is then read again from its start and *restarted is set.
  // False, with the reason in *error, when the file cannot be read.
  bool ReadMore(std::vector<LogRecord>* records, std::vector<ParseProblem>* problems,
                bool* restarted, std::string* error);

  // The end of reading: an unfinished record is reported as cut short.
  void Finish(std::vector<LogRecord>* records, std::vector<ParseProblem>* problems);

  const std::filesystem::path& path() const { return path_; }
  // Records read so far.
  uint64_t record_count() const { return record_count_; }
  uint64_t bytes_read() const { return parser_.bytes_fed(); }

 private:
  void Collect(std::vector<LogRecord>* records, std::vector<ParseProblem>* problems);

  std::filesystem::path path_;
  LogParser parser_;
  uint64_t record_count_ = 0;
};

}  // namespace qvlog

#endif  // QVNT_TOOLS_QVNT_LOG_LOG_FILE_READER_H_
