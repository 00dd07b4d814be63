// The byte form of the log files: UTF-16 little-endian.
#ifndef QVNT_UTIL_LOGGING_UTF16_BYTES_H_
#define QVNT_UTIL_LOGGING_UTF16_BYTES_H_

#include <string>

namespace qvutil {
namespace logimpl {

// The text's UTF-16 code units, 2 bytes each, low byte first. Where wchar_t
// holds UTF-16 the units are taken as they are; where it holds code points
// (UTF-32), a code point beyond U+FFFF becomes a surrogate pair, one beyond
// U+10FFFF becomes U+FFFD, and a lone surrogate value stays one unit, as it
// would in UTF-16 text.
std::string ToUtf16LeBytes(const std::wstring& text);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_UTF16_BYTES_H_
