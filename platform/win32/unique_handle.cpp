/*
 * Reset closes the old handle unless it is the one being taken again.
 */
#include "platform/win32/unique_handle.h"

#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace win32 {

void UniqueHandle::Reset(void* handle) {
  if (handle_ != nullptr && handle_ != handle) ::CloseHandle(handle_);
  handle_ = handle;
}

}  // namespace win32
}  // namespace qvplatform
