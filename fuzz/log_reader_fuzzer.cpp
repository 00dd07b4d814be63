// Fuzzes qvnt_log's record parser and, through it, the record layout.
//
// The first input byte chooses:
//   - even: the rest is the bytes of a log file. They are parsed whole and
//     again in pieces of input-chosen sizes; both must give the same
//     records; records and problems lie within the input, pids are digits.
//   - odd: the rest describes a log event (level, category, class, function,
//     message in printable ASCII without '<' and '"', the message with line
//     breaks). The library's layout writes its record into a UTF-16 file
//     image, which must parse back to exactly that record and no problem.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/qvnt_log/log_records.h"
#include "util/logging/layout.h"
#include "util/logging/log_event.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "log reader: %s\n", what);
  std::abort();
}

bool SameRecord(const qvlog::LogRecord& a, const qvlog::LogRecord& b) {
  return a.offset == b.offset && a.pid == b.pid && a.time == b.time && a.level == b.level &&
         a.category == b.category && a.className == b.className && a.summary == b.summary &&
         a.detail == b.detail;
}

struct Parsed {
  std::vector<qvlog::LogRecord> records;
  std::vector<qvlog::ParseProblem> problems;
};

Parsed Parse(const uint8_t* data, size_t size, const std::vector<size_t>& pieces) {
  qvlog::LogParser parser;
  Parsed out;
  size_t at = 0;
  for (size_t piece : pieces) {
    if (at >= size) break;
    const size_t n = piece < size - at ? piece : size - at;
    parser.Feed(data + at, n);
    at += n;
    for (auto& r : parser.TakeRecords()) out.records.push_back(r);
    for (auto& p : parser.TakeProblems()) out.problems.push_back(p);
  }
  if (at < size) parser.Feed(data + at, size - at);
  parser.Finish();
  for (auto& r : parser.TakeRecords()) out.records.push_back(r);
  for (auto& p : parser.TakeProblems()) out.problems.push_back(p);
  // Damage found while the bytes still come may be reported in adjacent
  // parts; the damaged bytes are what must not depend on the pieces.
  std::vector<qvlog::ParseProblem> merged;
  for (const auto& p : out.problems) {
    if (!merged.empty() && p.kind == qvlog::ParseProblem::Kind::kDamaged &&
        merged.back().kind == p.kind && merged.back().offset + merged.back().length == p.offset) {
      merged.back().length += p.length;
    } else {
      merged.push_back(p);
    }
  }
  out.problems = merged;
  return out;
}

void FuzzBytes(const uint8_t* data, size_t size) {
  // Piece sizes from the input's own bytes, so odd splits of UTF-16 units
  // and of the frame's words come up.
  std::vector<size_t> pieces;
  for (size_t i = 0; i < size && pieces.size() < 64; i += 7) pieces.push_back(1 + data[i] % 13);
  const Parsed whole = Parse(data, size, {});
  const Parsed split = Parse(data, size, pieces);
  if (whole.records.size() != split.records.size()) Fail("record count depends on the pieces");
  for (size_t i = 0; i < whole.records.size(); ++i) {
    if (!SameRecord(whole.records[i], split.records[i])) Fail("records depend on the pieces");
  }
  // How the bytes around a record's start are reported (damage or cut
  // short) may still depend on the pieces; every report lies in the input.
  for (const Parsed* parsed : {&whole, &split}) {
    for (const auto& p : parsed->problems) {
      if (p.offset + p.length > size) Fail("problem beyond the input");
    }
  }
  for (const auto& r : whole.records) {
    if (r.offset >= size) Fail("record beyond the input");
    for (char c : r.pid) {
      if (c < '0' || c > '9') Fail("pid not digits");
    }
  }
}

std::wstring Text(qvfuzz::FuzzInput& input, bool lineBreaks) {
  std::wstring text;
  const size_t length = input.Byte() % 48;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = static_cast<wchar_t>(' ' + input.Byte() % 95);
    if (c == L'<' || c == L'"') c = L'_';
    if (lineBreaks && c == L'~') {
      text += L"\r\n";
      continue;
    }
    text += c;
  }
  return text;
}

void FuzzLayout(qvfuzz::FuzzInput& input) {
  qvutil::logimpl::LogEvent event;
  event.m_strTime = L"2024-03-05 14:07:09.042";
  static const int32_t kLevels[] = {1, 2, 4, 8, 16, 3, 0};
  event.m_nLevel = kLevels[input.Byte() % 7];
  event.m_nCategory = static_cast<int32_t>(input.Byte() % 8);
  event.m_strSubCategory = Text(input, false);
  event.m_strSummary = Text(input, false);
  event.m_strDetail = Text(input, true);

  std::wostringstream stream;
  qvutil::logimpl::CSimpleLayout().Format(stream, event);
  const std::wstring record = stream.str();
  std::vector<uint8_t> file = {0xFF, 0xFE};
  for (wchar_t c : record) {
    file.push_back(static_cast<uint8_t>(c & 0xFF));
    file.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
  }
  const Parsed parsed = Parse(file.data(), file.size(), {});
  if (!parsed.problems.empty()) Fail("a written record reads as damaged");
  if (parsed.records.size() != 1) Fail("a written record does not read as one");
  const qvlog::LogRecord& r = parsed.records[0];

  const auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
  const std::string category = narrow(qvutil::logimpl::CategoryText(event.m_nCategory));
  const std::string attribute = category + "." + narrow(event.m_strSubCategory);
  const size_t dot = attribute.find('.');
  if (r.time != narrow(event.m_strTime)) Fail("time");
  if (r.level != narrow(qvutil::logimpl::LevelText(event.m_nLevel))) Fail("level");
  if (r.category != attribute.substr(0, dot)) Fail("category");
  if (r.className != attribute.substr(dot + 1)) Fail("class");
  if (r.summary != narrow(event.m_strSummary)) Fail("summary");
  if (r.detail != narrow(event.m_strDetail)) Fail("detail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    FuzzBytes(data + 1, size - 1);
  } else {
    qvfuzz::FuzzInput input(data + 1, size - 1);
    FuzzLayout(input);
  }
  return 0;
}
