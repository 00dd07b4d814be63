// Reading log files back as a support tool would: a UTF-16LE file with its
// byte-order mark, cut into whole records.
#ifndef QVNT_TESTS_SUPPORT_LOG_RECORDS_H_
#define QVNT_TESTS_SUPPORT_LOG_RECORDS_H_

#include <string>
#include <vector>

namespace qvtest {

// A UTF-16LE file with its byte-order mark, decoded (the records are plain
// ASCII); false when the file is missing or not of that form.
bool ReadUtf16File(const std::wstring& path, std::wstring* text);

struct Record {
  std::wstring level, category, summary, detail;
};

// Splits a log file's text into records; false when anything in it is not a
// whole record of the expected shape.
bool ParseRecords(const std::wstring& text, std::vector<Record>* records);

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_LOG_RECORDS_H_
