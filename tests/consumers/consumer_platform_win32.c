// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <stdio.h>
#include <stdlib.h>

#include "consumer_platform.h"

int ConsumerStartSockets(void) {
  WSADATA data;
  // Asks for Winsock 2.2; true only when WSAStartup returns 0, which ConsumerStopSockets must
  // later balance with WSACleanup.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void ConsumerStopSockets(void) { WSACleanup(); }
void ConsumerSleepMs(unsigned milliseconds) { Sleep(milliseconds); }
uint32_t ConsumerLoopback(void) { return htonl(INADDR_LOOPBACK); }
uint32_t ConsumerPort(uint16_t port) { return htons(port); }

int ConsumerLoadedLibraryVersion(char* text, size_t size) {
  // Looks only at modules already loaded, so this returns 0 when the process has not loaded
  // QVNetTrans.dll.
  HMODULE module = GetModuleHandleW(L"QVNetTrans.dll");
  wchar_t path[MAX_PATH];
  if (module == NULL || GetModuleFileNameW(module, path, MAX_PATH) == 0) return 0;
  DWORD ignored = 0;
  const DWORD length = GetFileVersionInfoSizeW(path, &ignored);
  if (length == 0) return 0;
  void* block = malloc(length);
  if (block == NULL) return 0;
  VS_FIXEDFILEINFO* info = NULL;
  UINT info_length = 0;
  // The root query "\\" yields the fixed file info, and the length check rejects a block too short
  // to hold it.
  int ok = GetFileVersionInfoW(path, 0, length, block) &&
           VerQueryValueW(block, L"\\", (void**)&info, &info_length) && info_length >= sizeof *info;
  if (ok) {
    // Takes the high and low words of dwFileVersionMS and the high word of dwFileVersionLS, so
    // file version 1.2.0.x gives "1.2.0"; truncated text counts as failure.
    ok = snprintf(text, size, "%u.%u.%u", (unsigned)HIWORD(info->dwFileVersionMS),
                  (unsigned)LOWORD(info->dwFileVersionMS),
                  (unsigned)HIWORD(info->dwFileVersionLS)) < (int)size;
  }
  free(block);
  return ok;
}
