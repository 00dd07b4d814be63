/*
 * QVNetTrans: the voice channel's datagram client, as a host application sees it.
 *
 * A host creates a client with CreateNetTransClient, gives it its user values
 * with SetUserInfo, connects it to a datagram server with Connect, sends data
 * with Send, and hears about received traffic through its own notification
 * function, which the library calls on a thread of its own. Release drops the
 * host's reference; the last one destroys the client.
 *
 * The host initialises the platform's socket library (WSAStartup on Windows)
 * before Connect; the library never does.
 *
 * Usable from C and from C++. The interface follows COM's binary rules: the
 * three IUnknown slots come first, interface identifiers are passed by
 * reference, AddRef and Release return unsigned 32-bit counts, and a C host
 * calls through the vtable:  client->lpVtbl->Send(client, &packet).
 *
 * Calling conventions on 32-bit Windows (elsewhere there is only one):
 *   - CreateNetTransClient:        __stdcall, exported undecorated.
 *   - the INetTransCOM methods:    __stdcall, the interface pointer pushed
 *                                  last, as the first argument (COM's rule).
 *   - NetTransNotifyProc:          __stdcall. The library restores the stack
 *                                  itself after each call, so a __cdecl
 *                                  function works as well.
 *   - slot 7:                      MSVC's scalar deleting destructor:
 *                                  __thiscall (the interface in ECX), one
 *                                  32-bit flags argument that it pops itself;
 *                                  bit 0 set destroys and frees the object,
 *                                  clear only destroys it; returns the
 *                                  interface pointer. So `delete p` in an MSVC
 *                                  host ends the object as MSVC expects. Hosts
 *                                  should still end it with Release.
 */
#ifndef QVNETTRANS_H_
#define QVNETTRANS_H_

#include <stdint.h>

#if defined(_WIN32)
#define QVNT_STDCALL __stdcall
#else
#define QVNT_STDCALL
#endif

/* On Windows slot 7 is MSVC's scalar deleting destructor. MSVC makes that of
 * a virtual destructor by itself; GCC and Clang in their own ABI would make
 * two destructor slots, so for them slot 7 is spelt out as a function. */
#if defined(_WIN32) && !defined(_MSC_VER)
#define QVNT_SLOT7_SPELT_OUT 1
#if defined(__i386__)
#define QVNT_THISCALL __attribute__((thiscall))
#else
#define QVNT_THISCALL
#endif
#else
#define QVNT_SLOT7_SPELT_OUT 0
#endif

#if defined(QVNT_BUILDING_LIBRARY)
#if defined(_WIN32)
#define QVNT_EXPORT __declspec(dllexport)
#else
#define QVNT_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define QVNT_EXPORT __declspec(dllimport)
#else
#define QVNT_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the interface operations. */
#define QVNT_OK 0
#define QVNT_FAILED (-1)

/* QueryInterface status codes (HRESULT values). */
#define QVNT_S_OK ((int32_t)0)
#define QVNT_E_NOINTERFACE ((int32_t)0x80004002u)
#define QVNT_E_POINTER ((int32_t)0x80004003u)

/* Notification codes passed to NetTransNotifyProc. */
#define VOICE_NOTIFY_DATA 237 /* a data datagram: number = its sequence number */
#define VOICE_NOTIFY_GAP                                      \
  238 /* numbers were missing before the datagram just handed \
         over and were asked for again: record.hdrWord = that \
         datagram's number, number = the highest before it */
#define VOICE_NOTIFY_LATE                                        \
  239 /* a datagram was dropped as too old: record.hdrWord = its \
         number, number = the highest number received */
#define VOICE_NOTIFY_RESENT                                      \
  240 /* the server asked for a datagram again: record.hdrWord = \
         the number asked for, number = the number the send ring \
         holds for it; it was sent only when the two are equal */

/* A 16-byte interface identifier, laid out as a Windows GUID. */
typedef struct QVNetTransIID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} QVNetTransIID;

/* IID_IUnknown, {00000000-0000-0000-C000-000000000046}. */
#define QVNT_IID_IUNKNOWN_INIT                                                        \
  {                                                                                   \
    0x00000000u, 0x0000u, 0x0000u, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } \
  }
/* IID_INetTransCOM, {6D3B2A41-8C57-4E0B-9F1A-2B7C5E904D13}. */
#define QVNT_IID_INETTRANSCOM_INIT                                                    \
  {                                                                                   \
    0x6D3B2A41u, 0x8C57u, 0x4E0Bu, { 0x9F, 0x1A, 0x2B, 0x7C, 0x5E, 0x90, 0x4D, 0x13 } \
  }

/*
 * The record that a host passes to Send and that the library passes to the
 * notification function. Natural alignment; on 32-bit Windows the fields
 * start at bytes 0, 4, 8, 16, 20, 24, 28, 32 and 40, 48 bytes in all.
 */
typedef struct NetTransPacket {
  uint32_t hostValue0; /* notifications: the first SetUserInfo value; Send ignores it */
  uint32_t hostValue1; /* notifications: the second SetUserInfo value; Send ignores it */
  int64_t uid;         /* data datagram bytes 10..17 */
  uint32_t hdrWord;    /* data datagram bytes 18..21; a sequence number in 238-240 */
  uint8_t hdrByte;     /* data datagram byte 22 */
  uint8_t* data;       /* the payload */
  uint32_t dataLen;    /* the payload's length: 1 to 1005 for Send */
  uint8_t reserved[8]; /* neither read nor written by the library */
  uint32_t recvTime;   /* data notifications: the millisecond clock before the call */
} NetTransPacket;

/*
 * The host's notification function. source is always 1; code is one of the
 * VOICE_NOTIFY_ values; the record and the payload it points to live only
 * until the call returns. The result is ignored. Called only on the client's
 * receive thread, which the function must not make wait for itself: it must
 * not call Disconnect or release the last reference.
 */
typedef int32_t(QVNT_STDCALL* NetTransNotifyProc)(int32_t source, int32_t code,
                                                  NetTransPacket* packet, uint32_t number);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

/*
 * The client interface. Slot order is fixed; slot 7 is the destructor, on
 * Windows the scalar deleting destructor that MSVC's `delete p` calls. Hosts
 * end the object with Release.
 */
struct INetTransCOM {
  /* Slot 0. S_OK and the interface (count raised) for IID_IUnknown and
     IID_INetTransCOM; E_NOINTERFACE and null otherwise; E_POINTER for a null
     out pointer. */
  virtual int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) = 0;
  /* Slot 1: the new reference count. */
  virtual uint32_t QVNT_STDCALL AddRef() = 0;
  /* Slot 2: the remaining count; 0 when the object was destroyed. */
  virtual uint32_t QVNT_STDCALL Release() = 0;
  /* Slot 3: two host values copied into every notification, the user id in
     two halves, and the token that signs every datagram. Always 0. */
  virtual int32_t QVNT_STDCALL SetUserInfo(uint32_t hostValue0, uint32_t hostValue1,
                                           uint32_t uidLow, uint32_t uidHigh, uint32_t token) = 0;
  /* Slot 4: address and port in network byte order (the port in the low 16
     bits). 0 when the server answered, -1 when it did not. */
  virtual int32_t QVNT_STDCALL Connect(uint32_t address, uint32_t port) = 0;
  /* Slot 5: stops the client's threads and closes its socket. Always 0. */
  virtual int32_t QVNT_STDCALL Disconnect() = 0;
  /* Slot 6: sends one data datagram. 0 when accepted (not a promise of
     delivery), -1 for a null payload or a length outside 1..1005. */
  virtual int32_t QVNT_STDCALL Send(NetTransPacket* packet) = 0;
#if QVNT_SLOT7_SPELT_OUT
  /* Slot 7: flags bit 0 set destroys and frees the object, clear only
     destroys it. Returns this. */
  virtual void* QVNT_THISCALL ScalarDeletingDestructor(uint32_t flags) = 0;

 protected:
  ~INetTransCOM() {}
#else
  /* Slot 7 (with MSVC the scalar deleting destructor; with GCC and Clang
     elsewhere slots 7 and 8, the complete and the deleting destructor). */
  virtual ~INetTransCOM() {}
#endif
};

#else /* C */

typedef struct INetTransCOM INetTransCOM;
typedef struct INetTransCOMVtbl {
  int32_t(QVNT_STDCALL* QueryInterface)(INetTransCOM* self, const QVNetTransIID* iid,
                                        void** object);
  uint32_t(QVNT_STDCALL* AddRef)(INetTransCOM* self);
  uint32_t(QVNT_STDCALL* Release)(INetTransCOM* self);
  int32_t(QVNT_STDCALL* SetUserInfo)(INetTransCOM* self, uint32_t hostValue0, uint32_t hostValue1,
                                     uint32_t uidLow, uint32_t uidHigh, uint32_t token);
  int32_t(QVNT_STDCALL* Connect)(INetTransCOM* self, uint32_t address, uint32_t port);
  int32_t(QVNT_STDCALL* Disconnect)(INetTransCOM* self);
  int32_t(QVNT_STDCALL* Send)(INetTransCOM* self, NetTransPacket* packet);
  /* Slot 7: the destructor. On Windows MSVC's scalar deleting destructor,
     which C cannot declare (it is __thiscall); hosts call Release instead. */
  void* reserved_destructor;
} INetTransCOMVtbl;
struct INetTransCOM {
  const INetTransCOMVtbl* lpVtbl;
};

#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Creates a client. Returns 0 and stores the interface (reference count 1,
 * owned by the caller) in *out; returns 1 when the client cannot be made, and
 * then leaves *out untouched. A null notify means no notifications.
 */
QVNT_EXPORT int32_t QVNT_STDCALL CreateNetTransClient(INetTransCOM** out,
                                                      NetTransNotifyProc notify);

#ifdef __cplusplus
}
#endif

#endif /* QVNETTRANS_H_ */
