/*
 * Reads a log file as raw bytes, decodes it as UTF-16LE after checking its byte-order mark, and
 * matches it record by record against one regular expression.
 */
#include "tests/support/log_records.h"

#include <cstdint>
#include <regex>

#include "tests/support/temp_folder.h"

namespace qvtest {

bool ReadUtf16File(const std::wstring& path, std::wstring* text) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return false;
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  if (static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE) {
    return false;
  }
  text->clear();
  for (size_t i = 2; i < bytes.size(); i += 2) {
    // Little-endian pairs: bytes 41 00 give L'A'; each unit becomes one wchar_t, with no surrogate
    // joining.
    const unsigned unit = static_cast<uint8_t>(bytes[i]) |
                          (static_cast<unsigned>(static_cast<uint8_t>(bytes[i + 1])) << 8);
    text->push_back(static_cast<wchar_t>(unit));
  }
  return true;
}

bool ParseRecords(const std::wstring& text, std::vector<Record>* records) {
  static const std::wregex kRecord(
      L"<Record pid=\"\\d+\" time=\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\" "
      L"Loglevel=\"(\\w+)\" Category=\"([^\"]*)\">\r\n"
      L"    (?:<Summary>([^\r\n]*)</Summary>|<Summary/>)\r\n"
      L"    (?:<Detail>([^\r\n]*)</Detail>|<Detail/>)\r\n"
      L"</Record>\r\n\r\n");
  size_t consumed = 0;
  for (std::wsregex_iterator it(text.begin(), text.end(), kRecord), end; it != end; ++it) {
    // A match that does not start where the last ended means a gap of other text; records already
    // pushed stay in the vector.
    if (static_cast<size_t>(it->position(0)) != consumed) return false;
    consumed += static_cast<size_t>(it->length(0));
    records->push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
  }
  // Also rejects text left after the last record; empty text gives true and no records.
  return consumed == text.size();
}

}  // namespace qvtest
