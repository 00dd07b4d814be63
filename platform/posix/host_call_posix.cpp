#include "platform/host_call.h"

namespace qvplatform {

int32_t CallHostNotify(const void* function, int32_t source, int32_t code, void* packet,
                       uint32_t number) {
  // One calling convention here, so a plain call serves every host.
  using Notify = int32_t (*)(int32_t, int32_t, void*, uint32_t);
  const auto notify = reinterpret_cast<Notify>(const_cast<void*>(function));
  return notify(source, code, packet, number);
}

}  // namespace qvplatform
