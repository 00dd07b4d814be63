// Reading the records of a log file: UTF-16LE bytes in, records out.
//
// A log file is UTF-16 little-endian text, normally starting with the
// byte-order mark FF FE, holding records of five lines each (CR LF ends):
//
//   <Record pid="4660" time="2024-03-05 14:07:09.042" Loglevel="Debug" Category="Net.CConnection">
//       <Summary>Construct</Summary>          (or <Summary/>)
//       <Detail>CConnection Construct</Detail> (or <Detail/>, and may span lines)
//   </Record>
//   (empty line)
//
// Texts inside a record are written unescaped, so a record is found by its
// frame: it begins with `<Record pid="` and ends at the first
// `</Detail>`, `</Record>` and empty line after its message starts, so that
// bytes read in any pieces, or a file followed while it grows, give the same
// records as the whole file read at once. A message that itself holds
// `<Record pid="` or the end of a record therefore reads as damage from
// there on. The parser works on any byte sequence: whatever does not fit the
// frame is skipped and reported as damage, an unfinished record at the end is
// kept until more bytes come or reported as cut short at the end. It keeps no
// file or system state, so fuzzers and tests can feed it directly.
#ifndef QVNT_TOOLS_QVNT_LOG_LOG_RECORDS_H_
#define QVNT_TOOLS_QVNT_LOG_LOG_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvlog {

// One record; every text is UTF-8 (unpaired UTF-16 surrogates become U+FFFD).
struct LogRecord {
  uint64_t offset = 0;    // byte offset of the record in its file
  std::string pid;        // the writing thread's number, digits only
  std::string time;       // as written: "2024-03-05 14:07:09.042"
  std::string level;      // "Debug", "Info", "Warning", "Error", "Fatal" or as written
  std::string category;   // the Category attribute before its first '.'
  std::string className;  // after the first '.'; empty when there is none
  std::string summary;    // the function name; empty for <Summary/>
  std::string detail;     // the message, line breaks kept as written
};

// Something in the input that is not a record.
struct ParseProblem {
  enum class Kind {
    kDamaged,   // bytes that are no record were skipped
    kCutShort,  // the input ends inside a record (truncated, or still being written)
  };
  Kind kind = Kind::kDamaged;
  uint64_t offset = 0;  // byte offset where it begins
  uint64_t length = 0;  // bytes concerned
};

// Incremental parser: feed the bytes of one file from its beginning, in pieces
// of any size, and take the records as they complete.
class LogParser {
 public:
  LogParser();

  // Appends the next bytes of the file and parses what they complete.
  void Feed(const uint8_t* data, size_t size);
  // Declares the end of the input: whatever is left unfinished is reported
  // as cut short (or as damage when it cannot begin a record).
  void Finish();

  // Records and problems found since the last call, in file order.
  std::vector<LogRecord> TakeRecords();
  std::vector<ParseProblem> TakeProblems();

  // Bytes fed so far.
  uint64_t bytes_fed() const { return fed_; }

 private:
  enum class Step { kDone, kNeedMore, kDamaged };

  void Parse(bool final);
  Step ParseRecord(size_t end, size_t* next);
  void Skip(size_t from, size_t to);
  void ReportDamage(uint64_t offset, uint64_t length);
  uint64_t OffsetOf(size_t index) const;
  size_t FindRecordStart(size_t from) const;

  std::u16string units_;     // undecoded text not yet consumed
  size_t pos_ = 0;           // first unit of units_ not yet consumed
  uint64_t units_base_ = 0;  // byte offset of units_[0]
  bool bom_checked_ = false;
  std::vector<uint8_t> pending_;  // bytes not yet forming a whole unit
  uint64_t fed_ = 0;
  std::vector<LogRecord> records_;
  std::vector<ParseProblem> problems_;
};

// The whole of one file at once: every record and every problem.
struct ParsedLog {
  std::vector<LogRecord> records;
  std::vector<ParseProblem> problems;
};
ParsedLog ParseLogBytes(const uint8_t* data, size_t size);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, size_t count);

}  // namespace qvlog

#endif  // QVNT_TOOLS_QVNT_LOG_LOG_RECORDS_H_
