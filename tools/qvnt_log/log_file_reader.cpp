/*
 * Reads a growing log file a piece at a time. Each ReadMore compares the file's size with the
 * bytes the parser has been fed, restarts the parser when the file shrank, then feeds only the new
 * bytes in 64 KiB chunks and drains records and problems after every chunk. Finish flushes the
 * parser's pending state through the same Collect.
 */
#include "tools/qvnt_log/log_file_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qvlog {

namespace fs = std::filesystem;

LogFileReader::LogFileReader(fs::path path) : path_(std::move(path)) {}

// Moves records out and adds them to record_count_; problems are copied.
void LogFileReader::Collect(std::vector<LogRecord>* records, std::vector<ParseProblem>* problems) {
  std::vector<LogRecord> found = parser_.TakeRecords();
  record_count_ += found.size();
  for (LogRecord& record : found) records->push_back(std::move(record));
  for (const ParseProblem& problem : parser_.TakeProblems()) problems->push_back(problem);
}

bool LogFileReader::ReadMore(std::vector<LogRecord>* records, std::vector<ParseProblem>* problems,
                             bool* restarted, std::string* error) {
  *restarted = false;
  std::error_code failure;
  const uint64_t size = fs::file_size(path_, failure);
  if (failure) {
    *error = path_.string() + ": " + failure.message();
    return false;
  }
  // Resetting the parser brings bytes_fed back to 0, so the read below starts from the file's
  // beginning.
  if (size < parser_.bytes_fed()) {
    // Cut shorter or replaced: what was read no longer stands.
    parser_ = LogParser();
    *restarted = true;
  }
  if (size == parser_.bytes_fed()) return true;

  // The C++ streams share the file with its writer on every platform.
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    *error = path_.string() + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // Resumes exactly where the last call stopped, since bytes_fed is the offset already consumed.
  in.seekg(static_cast<std::streamoff>(parser_.bytes_fed()));
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    // A short last read still feeds its bytes; the loop ends once the stream hits the end.
    if (got <= 0) break;
    parser_.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(got));
    Collect(records, problems);
  }
  if (in.bad()) {
    *error = path_.string() + ": read failed";
    return false;
  }
  return true;
}

void LogFileReader::Finish(std::vector<LogRecord>* records, std::vector<ParseProblem>* problems) {
  parser_.Finish();
  Collect(records, problems);
}

}  // namespace qvlog
