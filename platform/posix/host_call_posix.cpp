#include "platform/host_call.h"

namespace qvplatform {

int32_t CallHostNotify(HostNotifyFunction function, int32_t source, int32_t code,
                       NetTransPacket* packet, uint32_t number) {
  // One calling convention here: a plain call through the host's own type.
  return function(source, code, packet, number);
}

}  // namespace qvplatform
