// Which records to show: by level, class, text and time.
#ifndef QVNT_TOOLS_QVNT_LOG_LOG_FILTER_H_
#define QVNT_TOOLS_QVNT_LOG_LOG_FILTER_H_

#include <string>
#include <vector>

#include "tools/qvnt_log/log_records.h"

namespace qvlog {

struct RecordFilter {
  // Level words a record's level must equal (canonical spelling: "Debug",
  // "Info", "Warning", "Error", "Fatal"); empty lets every level through.
  std::vector<std::string> levels;
  // Text the class name must contain; empty lets every class through.
  std::string className;
  // Text the function name or the message must contain.
  std::string text;
  // Compare ASCII letters without regard to case (class and text).
  bool ignoreCase = false;
  // Inclusive time bounds in the records' own form ("2024-03-05 14:07:09.042");
  // empty for no bound.
  std::string since;
  std::string until;

  bool Accepts(const LogRecord& record) const;
};

// Reads a level list such as "Warning,Error" or "warning+" (that level and
// every more severe one), words in any case. False, with the offending word
// in *bad, when a word is no level.
bool ParseLevels(const std::string& list, std::vector<std::string>* levels, std::string* bad);

// Reads a time bound: "YYYY-MM-DD", "YYYY-MM-DD hh:mm", "YYYY-MM-DD hh:mm:ss"
// or "YYYY-MM-DD hh:mm:ss.mmm" (a 'T' may stand for the blank). The missing
// parts are filled in as the earliest (for a lower bound) or the latest (for
// an upper bound) time they can stand for. False when the text has another
// form.
bool ParseTimeBound(const std::string& text, bool upper, std::string* bound);

}  // namespace qvlog

#endif  // QVNT_TOOLS_QVNT_LOG_LOG_FILTER_H_
