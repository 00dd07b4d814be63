// UTF-16, the form of the log files and of the texts in the logger's queue.
//
// Where wchar_t holds UTF-16 (Windows) wide text is taken unit for unit.
// Where it holds code points (UTF-32), a code point beyond U+FFFF becomes a
// surrogate pair, one beyond U+10FFFF becomes U+FFFD, and a lone surrogate
// value stays one unit, as it would in UTF-16 text; back from UTF-16, a
// surrogate pair becomes one code point and any other unit stays itself.
#ifndef QVNT_UTIL_LOGGING_UTF16_BYTES_H_
#define QVNT_UTIL_LOGGING_UTF16_BYTES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qvutil {
namespace logimpl {

// The text's UTF-16 code units, 2 bytes each, low byte first.
std::string ToUtf16LeBytes(const std::wstring& text);
// The same bytes of text[0, length), appended to *bytes; a caller that reuses
// one string allocates nothing once its capacity suffices.
void AppendUtf16Le(const wchar_t* text, size_t length, std::string* bytes);

// The UTF-16 units of the longest start of `text` that takes at most
// `maxUnits` units without splitting a surrogate pair.
size_t Utf16Length(std::wstring_view text, size_t maxUnits);
// Writes the first `units` UTF-16 units of `text` (a count Utf16Length gave)
// at `out`.
void CopyAsUtf16(std::wstring_view text, size_t units, char16_t* out);
// Replaces `text` with the wide form of `units` UTF-16 units; reuses its
// capacity.
void AssignFromUtf16(const char16_t* units, size_t length, std::wstring& text);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_UTF16_BYTES_H_
