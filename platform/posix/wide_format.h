// Wide printf formatting with the Windows C runtime's reading of a format.
//
// The library's format strings are written for the Windows runtime, where in a
// wide format %s and %c take wide text, %S, %hs, %C and %hc narrow text, and
// I64, I32 and I are length modifiers. The C library here reads %s and %c as
// narrow and knows no I modifiers, so the format is taken apart conversion by
// conversion: each argument is fetched by the type the Windows reading gives
// it and formatted by the C library under the standard spelling of the same
// conversion. Narrow text is read as UTF-8, the narrow encoding that stands in
// for the ANSI code page here, whatever the process's locale.
#ifndef QVNT_PLATFORM_POSIX_WIDE_FORMAT_H_
#define QVNT_PLATFORM_POSIX_WIDE_FORMAT_H_

#include <cstdarg>
#include <string>

namespace qvplatform {
namespace posix {

// Appends the formatted text to *out. False for a conversion the Windows
// runtime would refuse or that is not allowed here (%n), for a format that
// ends inside a conversion, and when the C library reports an error; *out
// then holds whatever was appended before the fault.
bool AppendWindowsFormat(std::wstring* out, const wchar_t* format, va_list args);

}  // namespace posix
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_POSIX_WIDE_FORMAT_H_
