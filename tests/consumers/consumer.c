/* A host in C built against an installed QVNetTrans, as a user builds one:
 * only <QVNetTrans.h> and the library. It checks the version macros against
 * the version its build system found and against the library it loaded, then
 * sends one datagram to an echo server on 127.0.0.1 and waits for it to come
 * back.  consumer_c PORT */
#include <QVNetTrans.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "consumer_platform.h"

#ifndef QVNT_EXPECTED_VERSION
#error "the build passes the version it found as QVNT_EXPECTED_VERSION"
#endif

static const char kGreeting[] = "hello from a C host";
static atomic_int g_echoed;

static int32_t QVNT_STDCALL OnTraffic(int32_t source, int32_t code, NetTransPacket* packet,
                                      uint32_t number) {
  (void)source;
  (void)number;
  if (code == VOICE_NOTIFY_DATA && packet->dataLen == sizeof kGreeting &&
      memcmp(packet->data, kGreeting, sizeof kGreeting) == 0) {
    atomic_store(&g_echoed, 1);
  }
  return 0;
}

static int Fail(const char* what) {
  fprintf(stderr, "consumer_c: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: consumer_c PORT");
  const uint16_t port = (uint16_t)atoi(argv[1]);

  char composed[32];
  snprintf(composed, sizeof composed, "%d.%d.%d", QVNT_VERSION_MAJOR, QVNT_VERSION_MINOR,
           QVNT_VERSION_PATCH);
  char loaded[32];
  if (strcmp(composed, QVNT_VERSION) != 0) return Fail("QVNT_VERSION differs from its parts");
  if (strcmp(QVNT_VERSION, QVNT_EXPECTED_VERSION) != 0) {
    return Fail("the header's version is not the package's");
  }
  if (!ConsumerLoadedLibraryVersion(loaded, sizeof loaded)) {
    return Fail("cannot tell the loaded library's version");
  }
  if (strcmp(loaded, QVNT_VERSION) != 0) return Fail("the loaded library is another version");

  if (!ConsumerStartSockets()) return Fail("the socket library did not start");
  INetTransCOM* client = NULL;
  if (CreateNetTransClient(&client, OnTraffic) != 0) return Fail("CreateNetTransClient failed");
  client->lpVtbl->SetUserInfo(client, 1, 2, 4242, 0, 0);
  if (client->lpVtbl->Connect(client, ConsumerLoopback(), ConsumerPort(port)) != 0) {
    client->lpVtbl->Release(client);
    return Fail("Connect failed");
  }
  NetTransPacket packet;
  memset(&packet, 0, sizeof packet);
  packet.uid = 4242;
  packet.data = (uint8_t*)kGreeting;
  packet.dataLen = sizeof kGreeting;
  for (int waited = 0; !atomic_load(&g_echoed) && waited < 20000; waited += 50) {
    if (waited % 1000 == 0) client->lpVtbl->Send(client, &packet);
    ConsumerSleepMs(50);
  }
  client->lpVtbl->Disconnect(client);
  client->lpVtbl->Release(client);
  ConsumerStopSockets();
  if (!atomic_load(&g_echoed)) return Fail("no echo came back");
  printf("consumer_c: QVNetTrans %s, echo received\n", loaded);
  return 0;
}
