// How qvnt_log prints a record: one text line (more for messages that span
// lines) or one JSON object per line.
#ifndef QVNT_TOOLS_QVNT_LOG_LOG_OUTPUT_H_
#define QVNT_TOOLS_QVNT_LOG_LOG_OUTPUT_H_

#include <string>

#include "tools/qvnt_log/log_records.h"

namespace qvlog {

// "2024-03-05 14:07:09.042 Debug   Net.CConnection Construct: CConnection Construct"
// and a line feed. Further lines of a message follow, indented by four blanks.
std::string FormatRecordText(const LogRecord& record);

// {"file":..,"offset":..,"time":..,"pid":..,"level":..,"category":..,
//  "class":..,"function":..,"message":..} and a line feed. Texts as written,
// line breaks included, escaped for JSON.
std::string FormatRecordJson(const LogRecord& record, const std::string& file);

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& utf8);

}  // namespace qvlog

#endif  // QVNT_TOOLS_QVNT_LOG_LOG_OUTPUT_H_
