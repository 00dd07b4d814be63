/*
 * Gives the consumer programs their system functions on POSIX: sockets need no start or stop,
 * pauses use nanosleep, and the library's version comes from the resolved file name of the loaded
 * libQVNetTrans.so, found by walking the process's loaded objects.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "consumer_platform.h"

int ConsumerStartSockets(void) { return 1; }
void ConsumerStopSockets(void) {}

void ConsumerSleepMs(unsigned milliseconds) {
  struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

uint32_t ConsumerLoopback(void) { return htonl(INADDR_LOOPBACK); }
uint32_t ConsumerPort(uint16_t port) { return htons(port); }

struct Found {
  char path[PATH_MAX];
};

static int FindLibrary(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct Found* found = (struct Found*)data;
  if (info->dlpi_name != NULL && strstr(info->dlpi_name, "libQVNetTrans.so") != NULL) {
    snprintf(found->path, sizeof found->path, "%s", info->dlpi_name);
    /* A nonzero return stops dl_iterate_phdr and becomes its result, so 0 there means no object
       matched. */
    return 1;
  }
  return 0;
}

int ConsumerLoadedLibraryVersion(char* text, size_t size) {
  struct Found found = {{0}};
  if (!dl_iterate_phdr(FindLibrary, &found)) return 0;
  /* The name found may be a symlink; realpath follows it to the file whose name carries the full
     version. */
  char* real = realpath(found.path, NULL);
  if (real == NULL) return 0;
  const char* version = strstr(real, ".so.");
  /* Fails when the path has no ".so." or the version does not fit; libQVNetTrans.so.1.2.0 gives
     "1.2.0". */
  int ok = version != NULL && snprintf(text, size, "%s", version + 4) < (int)size;
  free(real);
  return ok;
}
