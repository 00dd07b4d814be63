// The calling thread's last error code, as the platform keeps it
// (GetLastError on Windows, errno elsewhere).
#ifndef QVNT_PLATFORM_ERROR_H_
#define QVNT_PLATFORM_ERROR_H_

#include <cstdint>

namespace qvplatform {

uint32_t LastError();
void SetLastError(uint32_t code);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_ERROR_H_
