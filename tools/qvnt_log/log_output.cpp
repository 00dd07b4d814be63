/*
 * Renders parsed log records for output, as aligned text or as one JSON object per line, with
 * JsonString escaping every JSON text field.
 */
#include "tools/qvnt_log/log_output.h"

#include <cstdio>

namespace qvlog {

std::string FormatRecordText(const LogRecord& record) {
  std::string out = record.time;
  out += ' ';
  out += record.level;
  // Pads the level to 7 characters, the length of "Warning", so the categories line up.
  for (size_t width = record.level.size(); width < 7; ++width) out += ' ';
  out += ' ';
  out += record.category;
  if (!record.className.empty()) out += '.' + record.className;
  out += ' ';
  out += record.summary;
  if (!record.summary.empty() && !record.detail.empty()) out += ": ";
  // Every line break of the message (CR LF, LF or CR) starts an indented line.
  for (size_t i = 0; i < record.detail.size(); ++i) {
    const char c = record.detail[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break; a lone CR or LF is also one break.
      if (c == '\r' && i + 1 < record.detail.size() && record.detail[i + 1] == '\n') ++i;
      out += "\n    ";
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatRecordJson(const LogRecord& record, const std::string& file) {
  std::string out = "{\"file\":" + JsonString(file);
  out += ",\"offset\":" + std::to_string(record.offset);
  out += ",\"time\":" + JsonString(record.time);
  // The pid attribute is digits only; without leading zeros it is a JSON number.
  const size_t digit = record.pid.find_first_not_of('0');
  out += ",\"pid\":" + (digit == std::string::npos ? std::string("0") : record.pid.substr(digit));
  out += ",\"level\":" + JsonString(record.level);
  out += ",\"category\":" + JsonString(record.category);
  out += ",\"class\":" + JsonString(record.className);
  out += ",\"function\":" + JsonString(record.summary);
  out += ",\"message\":" + JsonString(record.detail);
  out += "}\n";
  return out;
}

}  // namespace qvlog
