/* A host built the way an MSVC user builds one: Microsoft's ABI and object
 * format, linked by a Microsoft-style linker against QVNetTrans.lib. There is
 * no C run-time library here, so the program has its own entry point and
 * declares the few system functions it calls; the system's import libraries
 * come from .def files. It checks the version macros against the version the
 * build expects and against the DLL's version resource, then sends one
 * datagram to an echo server on 127.0.0.1 and waits for it to come back.
 *   msvc_consumer PORT */
#include <QVNetTrans.h>
#include <stddef.h>

#ifndef QVNT_EXPECTED_MAJOR
#error "the build passes the expected version as QVNT_EXPECTED_MAJOR/MINOR/PATCH"
#endif

#define WINAPI __stdcall
#define IMPORT __declspec(dllimport)
typedef void* HANDLE;
typedef unsigned long DWORD;

IMPORT void WINAPI ExitProcess(unsigned code);
IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
IMPORT int WINAPI WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written,
                            void* overlapped);
IMPORT void WINAPI Sleep(DWORD milliseconds);
IMPORT const char* WINAPI GetCommandLineA(void);
IMPORT void* WINAPI GetModuleHandleW(const wchar_t* name);
IMPORT DWORD WINAPI GetModuleFileNameW(void* module, wchar_t* path, DWORD size);
IMPORT DWORD WINAPI GetFileVersionInfoSizeW(const wchar_t* path, DWORD* ignored);
IMPORT int WINAPI GetFileVersionInfoW(const wchar_t* path, DWORD ignored, DWORD size, void* data);
IMPORT int WINAPI VerQueryValueW(const void* block, const wchar_t* sub, void** value,
                                 unsigned* length);
IMPORT int WINAPI WSAStartup(unsigned short version, void* data);
IMPORT int WINAPI WSACleanup(void);

#define STD_OUTPUT_HANDLE ((DWORD)-11)

typedef struct FixedFileInfo {
  DWORD signature, structVersion, fileVersionMS, fileVersionLS, productVersionMS, productVersionLS,
      flagsMask, flags, os, type, subtype, dateMS, dateLS;
} FixedFileInfo;

/* The compiler may call these for structure copies and clears. */
void* memset(void* to, int value, size_t size) {
  unsigned char* bytes = (unsigned char*)to;
  while (size--) *bytes++ = (unsigned char)value;
  return to;
}
void* memcpy(void* to, const void* from, size_t size) {
  unsigned char* out = (unsigned char*)to;
  const unsigned char* in = (const unsigned char*)from;
  while (size--) *out++ = *in++;
  return to;
}

static void Print(const char* text) {
  DWORD length = 0, written = 0;
  while (text[length]) ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void Fail(const char* what) {
  Print("msvc_consumer: ");
  Print(what);
  Print("\n");
  ExitProcess(1);
}

static const char kGreeting[] = "hello from an MSVC-ABI host";
static volatile long g_echoed;

static int32_t QVNT_STDCALL OnTraffic(int32_t source, int32_t code, NetTransPacket* packet,
                                      uint32_t number) {
  (void)source;
  (void)number;
  if (code != VOICE_NOTIFY_DATA || packet->dataLen != sizeof kGreeting) return 0;
  for (unsigned i = 0; i < sizeof kGreeting; ++i) {
    if (packet->data[i] != (uint8_t)kGreeting[i]) return 0;
  }
  g_echoed = 1;
  return 0;
}

/* The last word of the command line, as a port number. */
static unsigned PortFromCommandLine(void) {
  const char* line = GetCommandLineA();
  const char* last = line;
  for (const char* p = line; *p; ++p) {
    if (*p == ' ' && p[1] != ' ' && p[1] != '\0') last = p + 1;
  }
  unsigned port = 0;
  for (; *last >= '0' && *last <= '9'; ++last) port = port * 10 + (unsigned)(*last - '0');
  return port;
}

static void CheckVersionResource(void) {
  wchar_t path[260];
  void* module = GetModuleHandleW(L"QVNetTrans.dll");
  if (module == 0 || GetModuleFileNameW(module, path, 260) == 0) Fail("QVNetTrans.dll not loaded");
  static unsigned char block[8192];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0 || size > sizeof block) Fail("the DLL has no version resource");
  FixedFileInfo* info = 0;
  unsigned length = 0;
  if (!GetFileVersionInfoW(path, 0, size, block) ||
      !VerQueryValueW(block, L"\\", (void**)&info, &length) || length < sizeof *info) {
    Fail("the DLL's version resource cannot be read");
  }
  if (info->fileVersionMS >> 16 != QVNT_VERSION_MAJOR ||
      (info->fileVersionMS & 0xFFFF) != QVNT_VERSION_MINOR ||
      info->fileVersionLS >> 16 != QVNT_VERSION_PATCH) {
    Fail("the loaded DLL is another version");
  }
}

void __stdcall ConsumerMain(void) {
  if (QVNT_VERSION_MAJOR != QVNT_EXPECTED_MAJOR || QVNT_VERSION_MINOR != QVNT_EXPECTED_MINOR ||
      QVNT_VERSION_PATCH != QVNT_EXPECTED_PATCH) {
    Fail("the header's version is not the package's");
  }
  CheckVersionResource();
  const unsigned port = PortFromCommandLine();
  if (port == 0 || port > 65535) Fail("usage: msvc_consumer PORT");

  static unsigned char wsa[512];
  if (WSAStartup(0x0202, wsa) != 0) Fail("the socket library did not start");
  INetTransCOM* client = 0;
  if (CreateNetTransClient(&client, OnTraffic) != 0) Fail("CreateNetTransClient failed");
  client->lpVtbl->SetUserInfo(client, 1, 2, 4244, 0, 0);
  const uint32_t loopback = 0x0100007Fu; /* 127.0.0.1 in network byte order */
  const uint32_t port_be = ((port & 0xFF) << 8) | (port >> 8);
  if (client->lpVtbl->Connect(client, loopback, port_be) != 0) Fail("Connect failed");
  NetTransPacket packet;
  memset(&packet, 0, sizeof packet);
  packet.uid = 4244;
  packet.data = (uint8_t*)kGreeting;
  packet.dataLen = sizeof kGreeting;
  for (int waited = 0; !g_echoed && waited < 20000; waited += 50) {
    if (waited % 1000 == 0) client->lpVtbl->Send(client, &packet);
    Sleep(50);
  }
  client->lpVtbl->Disconnect(client);
  client->lpVtbl->Release(client);
  WSACleanup();
  if (!g_echoed) Fail("no echo came back");
  Print("msvc_consumer: QVNetTrans " QVNT_VERSION ", echo received\n");
  ExitProcess(0);
}
