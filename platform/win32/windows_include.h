// The one place the platform's Win32 sources take the Windows headers from.
// Winsock 2 must come before windows.h, which would otherwise pull in the
// old winsock.h; NOMINMAX keeps min/max usable as the standard functions.
#ifndef QVNT_PLATFORM_WIN32_WINDOWS_INCLUDE_H_
#define QVNT_PLATFORM_WIN32_WINDOWS_INCLUDE_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#endif  // QVNT_PLATFORM_WIN32_WINDOWS_INCLUDE_H_
