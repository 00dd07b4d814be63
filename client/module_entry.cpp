// Making a client, and the library's load-time entry.
#include <cstddef>
#include <new>

#include "client/QVNetTrans.h"
#include "client/connection.h"
#include "client/create_client.h"
#include "client/module_instance.h"
#include "platform/module.h"

qvplatform::ModuleHandle g_hInstance = nullptr;

namespace qvplatform {
void OnProcessAttach(ModuleHandle module) { g_hInstance = module; }
}  // namespace qvplatform

// Hosts share NetTransPacket by layout: 32-bit Windows hosts depend on these
// exact offsets, 64-bit hosts on the same order with natural alignment.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(NetTransPacket, hostValue0) == 0, "layout");
static_assert(offsetof(NetTransPacket, hostValue1) == 4, "layout");
static_assert(offsetof(NetTransPacket, uid) == 8, "layout");
static_assert(offsetof(NetTransPacket, hdrWord) == 16, "layout");
static_assert(offsetof(NetTransPacket, hdrByte) == 20, "layout");
static_assert(offsetof(NetTransPacket, data) == 24, "layout");
static_assert(offsetof(NetTransPacket, dataLen) == 28, "layout");
static_assert(offsetof(NetTransPacket, reserved) == 32, "layout");
static_assert(offsetof(NetTransPacket, recvTime) == 40, "layout");
static_assert(sizeof(NetTransPacket) == 48, "layout");
#else
static_assert(offsetof(NetTransPacket, hostValue0) == 0, "layout");
static_assert(offsetof(NetTransPacket, hostValue1) == 4, "layout");
static_assert(offsetof(NetTransPacket, uid) == 8, "layout");
static_assert(offsetof(NetTransPacket, hdrWord) == 16, "layout");
static_assert(offsetof(NetTransPacket, hdrByte) == 20, "layout");
static_assert(offsetof(NetTransPacket, data) == 24, "layout");
static_assert(offsetof(NetTransPacket, dataLen) == 32, "layout");
static_assert(offsetof(NetTransPacket, reserved) == 36, "layout");
static_assert(offsetof(NetTransPacket, recvTime) == 44, "layout");
static_assert(sizeof(NetTransPacket) == 48, "layout");
#endif
static_assert(sizeof(QVNetTransIID) == 16, "an interface identifier is 16 bytes");

namespace qvnet {

int32_t CreateClient(INetTransCOM** out, NetTransNotifyProc notify) {
  if (out == nullptr) return 1;
  try {
    auto* connection = new (std::nothrow) qvnet::CConnection(notify);
    if (connection == nullptr) return 1;
    if (!connection->Complete()) {
      delete connection;
      return 1;
    }
    *out = connection;
    return 0;
  } catch (...) {
    // A part of the object (a string) could not be allocated: whatever was
    // made has been released again.
    return 1;
  }
}

}  // namespace qvnet
