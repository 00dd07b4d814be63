// The shared library's one export.
#include "client/QVNetTrans.h"
#include "client/create_client.h"

// C-linkage entry point: it passes both arguments to qvnet::CreateClient and returns that call's
// result unchanged.
extern "C" QVNT_EXPORT int32_t QVNT_STDCALL CreateNetTransClient(INetTransCOM** out,
                                                                 NetTransNotifyProc notify) {
  return qvnet::CreateClient(out, notify);
}
