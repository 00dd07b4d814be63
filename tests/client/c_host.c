/* A host written in C against the public header: every slot is called
 * through the vtable, as a C host of a COM-style interface does. */
#include <stdatomic.h>
#include <string.h>

#include "client/QVNetTrans.h"

/* Written on the client's receive thread, read on the test's thread: the
 * count is published last, so a reader that sees it sees the values. */
static atomic_int g_notifications;
static atomic_int g_last_code;
static atomic_uint g_last_number;
static atomic_int g_last_first_byte;

static void Remember(int32_t code, NetTransPacket* packet, uint32_t number) {
  atomic_store(&g_last_code, code);
  atomic_store(&g_last_number, number);
  atomic_store(&g_last_first_byte, packet->dataLen > 0 ? packet->data[0] : 0);
  atomic_fetch_add(&g_notifications, 1);
}

static int32_t QVNT_STDCALL StdcallNotify(int32_t source, int32_t code, NetTransPacket* packet,
                                          uint32_t number) {
  (void)source;
  Remember(code, packet, number);
  return 0;
}

#if defined(_WIN32)
/* A host that declared its function without __stdcall: the library must
 * leave the stack right all the same. */
static int32_t __cdecl CdeclNotify(int32_t source, int32_t code, NetTransPacket* packet,
                                   uint32_t number) {
  (void)source;
  Remember(code, packet, number);
  return 0;
}
#endif

int32_t CHost_Create(void** out, int use_cdecl) {
  NetTransNotifyProc notify = StdcallNotify;
#if defined(_WIN32)
  if (use_cdecl) notify = (NetTransNotifyProc)(void*)CdeclNotify;
#else
  (void)use_cdecl;
#endif
  return CreateNetTransClient((INetTransCOM**)out, notify);
}

int32_t CHost_QueryInterface(void* client, int own_iid, void** out) {
  INetTransCOM* self = (INetTransCOM*)client;
  const QVNetTransIID unknown = QVNT_IID_IUNKNOWN_INIT;
  const QVNetTransIID own = QVNT_IID_INETTRANSCOM_INIT;
  return self->lpVtbl->QueryInterface(self, own_iid ? &own : &unknown, out);
}

uint32_t CHost_AddRef(void* client) {
  INetTransCOM* self = (INetTransCOM*)client;
  return self->lpVtbl->AddRef(self);
}

uint32_t CHost_Release(void* client) {
  INetTransCOM* self = (INetTransCOM*)client;
  return self->lpVtbl->Release(self);
}

int32_t CHost_SetUserInfo(void* client, uint32_t uid_low, uint32_t token) {
  INetTransCOM* self = (INetTransCOM*)client;
  return self->lpVtbl->SetUserInfo(self, 11, 22, uid_low, 0, token);
}

int32_t CHost_Connect(void* client, uint32_t address_be, uint16_t port_be) {
  INetTransCOM* self = (INetTransCOM*)client;
  return self->lpVtbl->Connect(self, address_be, port_be);
}

int32_t CHost_Disconnect(void* client) {
  INetTransCOM* self = (INetTransCOM*)client;
  return self->lpVtbl->Disconnect(self);
}

int32_t CHost_Send(void* client, uint8_t first_byte, uint32_t length) {
  INetTransCOM* self = (INetTransCOM*)client;
  static uint8_t payload[1005];
  NetTransPacket packet;
  memset(&packet, 0, sizeof(packet));
  memset(payload, first_byte, sizeof(payload));
  packet.uid = 5;
  packet.data = payload;
  packet.dataLen = length;
  return self->lpVtbl->Send(self, &packet);
}

/* The status codes have the same values in C as in C++. */
_Static_assert(QVNT_S_OK == 0, "S_OK");
_Static_assert(QVNT_E_NOINTERFACE == (int32_t)0x80004002u, "E_NOINTERFACE");
_Static_assert(QVNT_E_POINTER == (int32_t)0x80004003u, "E_POINTER");

/* Reads the statistics through the second interface's vtable, and checks
 * that it leads back to the same client. 0 on success. */
int32_t CHost_ReadStats(void* client, NetTransStats* out) {
  INetTransCOM* self = (INetTransCOM*)client;
  const QVNetTransIID stats_iid = QVNT_IID_INETTRANSSTATS_INIT;
  const QVNetTransIID own_iid = QVNT_IID_INETTRANSCOM_INIT;
  INetTransStats* stats = NULL;
  void* back = NULL;
  int32_t result;
  if (self->lpVtbl->QueryInterface(self, &stats_iid, (void**)&stats) != QVNT_S_OK) return -1;
  if (stats->lpVtbl->QueryInterface(stats, &own_iid, &back) != QVNT_S_OK) return -2;
  self->lpVtbl->Release(self);
  if (back != client) return -3;
  memset(out, 0, sizeof(*out));
  out->size = sizeof(*out);
  result = stats->lpVtbl->GetStats(stats, out);
  stats->lpVtbl->Release(stats);
  return result;
}

int CHost_Notifications(void) { return atomic_load(&g_notifications); }
int CHost_LastCode(void) { return atomic_load(&g_last_code); }
uint32_t CHost_LastNumber(void) { return atomic_load(&g_last_number); }
int CHost_LastFirstByte(void) { return atomic_load(&g_last_first_byte); }
size_t CHost_PacketSize(void) { return sizeof(NetTransPacket); }
