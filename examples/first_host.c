/* first_host.c: connects to qvnt_server on 127.0.0.1, streams 50 voice frames
   of 20 ms and counts those the server echoes back.   first_host_c [PORT] */
#include <QVNetTrans.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <winsock2.h> /* WSAStartup, inet_addr, htons, Sleep */
#define SleepMs(ms) Sleep(ms)
#else
#include <arpa/inet.h> /* inet_addr, htons */
#include <unistd.h>
#define SleepMs(ms) usleep((ms) * 1000)
#endif

static atomic_int echoed; /* the notification function runs on the library's thread */

static int32_t QVNT_STDCALL OnTraffic(int32_t source, int32_t code, NetTransPacket* packet,
                                      uint32_t number) {
  (void)source, (void)number;
  if (code == VOICE_NOTIFY_DATA && packet->dataLen == 160) atomic_fetch_add(&echoed, 1);
  return 0; /* packet and packet->data live only until this returns */
}

int main(int argc, char** argv) {
  const int port = argc > 1 ? atoi(argv[1]) : 47000;
#ifdef _WIN32
  WSADATA wsa; /* the host starts the socket library, never the client */
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  INetTransCOM* client = NULL;
  if (CreateNetTransClient(&client, OnTraffic) != 0) return 1;
  client->lpVtbl->SetUserInfo(client, 0, 0, 1001, 0, 0); /* user id 1001, token 0 */
  if (client->lpVtbl->Connect(client, inet_addr("127.0.0.1"), htons((uint16_t)port)) != 0) {
    fprintf(stderr, "no server answers at 127.0.0.1:%d (start qvnt_server first)\n", port);
    client->lpVtbl->Release(client);
    return 1;
  }
  uint8_t frame[160] = {0}; /* 20 ms of 8 kHz 8-bit sound: silence */
  NetTransPacket packet = {0};
  packet.uid = 1001;
  packet.data = frame;
  packet.dataLen = sizeof frame;
  for (uint32_t i = 0; i < 50; i++) {
    packet.hdrWord = i; /* travels with the frame: here its number */
    client->lpVtbl->Send(client, &packet);
    SleepMs(20);
  }
  SleepMs(500); /* time for the last echoes */
  client->lpVtbl->Disconnect(client);
  client->lpVtbl->Release(client); /* the last reference: destroys the client */
  printf("sent 50 frames, %d came back\n", atomic_load(&echoed));
  return atomic_load(&echoed) > 0 ? 0 : 1;
}
