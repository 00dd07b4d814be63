/*
 * Decides which log records to show and turns command-line text into filter values. Accepts checks
 * each set criterion in turn and rejects at the first mismatch. ParseLevels expands a comma list
 * into canonical level words, and ParseTimeBound widens a partial time into a full fixed-width
 * bound so Accepts can compare times as text.
 */
#include "tools/qvnt_log/log_filter.h"

#include <algorithm>
#include <cctype>

namespace qvlog {
namespace {

// From the least to the most severe.
const char* const kLevels[] = {"Debug", "Info", "Warning", "Error", "Fatal"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An empty needle matches everything, so an empty className lets every class through. With
// ignoreCase, lowercased copies of both texts are compared.
bool Contains(const std::string& haystack, const std::string& needle, bool ignoreCase) {
  if (needle.empty()) return true;
  if (!ignoreCase) return haystack.find(needle) != std::string::npos;
  return Lower(haystack).find(Lower(needle)) != std::string::npos;
}

}  // namespace

bool RecordFilter::Accepts(const LogRecord& record) const {
  if (!levels.empty() && std::find(levels.begin(), levels.end(), record.level) == levels.end()) {
    return false;
  }
  if (!Contains(record.className, className, ignoreCase)) return false;
  // The text may match either the function name (summary) or the message (detail).
  if (!text.empty() && !Contains(record.summary, text, ignoreCase) &&
      !Contains(record.detail, text, ignoreCase)) {
    return false;
  }
  // Record times of the fixed form compare correctly as text.
  if (!since.empty() && record.time < since) return false;
  if (!until.empty() && record.time > until) return false;
  return true;
}

bool ParseLevels(const std::string& list, std::vector<std::string>* levels, std::string* bad) {
  levels->clear();
  size_t start = 0;
  // The `<=` also checks the word after a trailing comma and the single word of an empty list. An
  // empty word is no level, so "" or "Info," fails with *bad set to "".
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string word = list.substr(start, comma - start);
    start = comma + 1;
    const bool andAbove = !word.empty() && word.back() == '+';
    if (andAbove) word.pop_back();
    const std::string wanted = Lower(word);
    size_t found = std::size(kLevels);
    for (size_t i = 0; i < std::size(kLevels); ++i) {
      // The word is matched without regard to case, e.g. "WARNING" finds index 2.
      if (Lower(kLevels[i]) == wanted) found = i;
    }
    if (found == std::size(kLevels)) {
      *bad = word;
      return false;
    }
    // "warning+" adds Warning, Error and Fatal. Words already listed are skipped, so the order of
    // first mention holds.
    for (size_t i = found; i < (andAbove ? std::size(kLevels) : found + 1); ++i) {
      if (std::find(levels->begin(), levels->end(), kLevels[i]) == levels->end()) {
        levels->push_back(kLevels[i]);
      }
    }
  }
  return true;
}

bool ParseTimeBound(const std::string& text, bool upper, std::string* bound) {
  // The full form, character by character: 'd' a digit, anything else itself.
  static const std::string kShape = "dddd-dd-dd dd:dd:dd.ddd";
  static const std::string kEarliest = "0000-00-00 00:00:00.000";
  static const std::string kLatest = "9999-99-99 23:59:59.999";
  const size_t length = text.size();
  // The four lengths are the four accepted forms: date, to minutes, to seconds, and to
  // milliseconds.
  if (length != 10 && length != 16 && length != 19 && length != 23) return false;
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (i == 10 && c == 'T') c = ' ';
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) {
      return false;
    }
    out += c;
  }
  // The rest is filled from the extreme bound, e.g. "2024-03-05" as an upper bound becomes
  // "2024-03-05 23:59:59.999".
  out += (upper ? kLatest : kEarliest).substr(length);
  *bound = out;
  return true;
}

}  // namespace qvlog
