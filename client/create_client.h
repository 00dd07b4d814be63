// Making a client object.
#ifndef QVNT_CLIENT_CREATE_CLIENT_H_
#define QVNT_CLIENT_CREATE_CLIENT_H_

#include <cstdint>

#include "client/QVNetTrans.h"

namespace qvnet {

// What CreateNetTransClient does: 0 and a new client (count 1) in *out, or 1
// with *out untouched when out is null or no memory can be had.
int32_t CreateClient(INetTransCOM** out, NetTransNotifyProc notify);

}  // namespace qvnet

#endif  // QVNT_CLIENT_CREATE_CLIENT_H_
