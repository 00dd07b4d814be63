/*
 * Passes the library's last-error reads and writes straight to the Win32 thread error code.
 */
#include "platform/error.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {

uint32_t LastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

}  // namespace qvplatform
