/*
 * Maps the library's last-error code directly onto the thread's errno.
 */
#include <cerrno>

#include "platform/error.h"

namespace qvplatform {

uint32_t LastError() { return static_cast<uint32_t>(errno); }

void SetLastError(uint32_t code) { errno = static_cast<int>(code); }

}  // namespace qvplatform
