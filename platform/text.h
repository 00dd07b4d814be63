// Text conversions and formatting that depend on the platform's C runtime and
// code pages. Wide text is wchar_t: UTF-16 on Windows, UTF-32 elsewhere.
#ifndef QVNT_PLATFORM_TEXT_H_
#define QVNT_PLATFORM_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <string>

namespace qvplatform {

// printf-style formatting of wide text, read everywhere as the Windows C
// runtime reads a wide format: %s and %c take wide text, %S, %hs, %C and %hc
// narrow text (in the ANSI code page), %ls and %lc wide text, and I64, I32
// and I are length modifiers (%I64d a 64-bit decimal). Replaces *out with the
// whole formatted text; false when the runtime refuses the format or reports
// an error (*out is then unchanged). Elsewhere than on Windows, %n and
// conversions cut short are refused.
bool FormatWide(std::wstring* out, const wchar_t* format, va_list args);

// Narrow text in the system's ANSI code page (UTF-8 where there is none) to
// wide text. Empty on failure.
std::wstring AnsiToWide(const char* text);
// Wide text to the console's OEM code page (UTF-8 where there is none).
// Characters the code page cannot show become its default character.
std::string WideToOem(const std::wstring& text);
// The same conversion of text[0, length), appended to *out: a caller that
// reuses one string allocates nothing once its capacity suffices.
void AppendOem(const wchar_t* text, size_t length, std::string* out);
// UTF-8 bytes to wide text; malformed sequences become U+FFFD.
std::wstring Utf8ToWide(const char* bytes, size_t length);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_TEXT_H_
