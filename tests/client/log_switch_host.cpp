// A minimal host program for the logging-switch tests: it connects one
// client to 127.0.0.1:<port>, sends one frame, disconnects half a second
// later, waits a moment for the logger to write what the threads logged, and
// releases the client. With CYCLES, it instead runs that many cycles of
// create, connect, send, release, without any pause, as a host that ends
// its clients at once does.
// Exit code 0 when the connects succeeded, 1 when one failed, 2 for a bad
// command line. Written, like any host, against the public header alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "QVNetTrans.h"

namespace {

int32_t QVNT_STDCALL IgnoreTraffic(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

void SendOneFrame(INetTransCOM* client) {
  unsigned char frame[160] = {};
  NetTransPacket packet = {};
  packet.uid = 4242;
  packet.data = frame;
  packet.dataLen = sizeof frame;
  client->Send(&packet);
}

// One client's life without pauses; true when it connected.
bool QuickCycle(uint16_t port) {
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, IgnoreTraffic) != 0) return false;
  client->SetUserInfo(1, 2, 4242, 0, 0x1234);
  const bool connected = client->Connect(inet_addr("127.0.0.1"), htons(port)) == 0;
  if (connected) SendOneFrame(client);
  client->Release();
  return connected;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s PORT [CYCLES]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) return 2;
  const int cycles = argc == 3 ? std::atoi(argv[2]) : 0;
  if (argc == 3 && cycles <= 0) return 2;
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
#endif
  if (cycles > 0) {
    for (int i = 0; i < cycles; ++i) {
      if (!QuickCycle(static_cast<uint16_t>(port))) return 1;
    }
    return 0;
  }
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, IgnoreTraffic) != 0) return 1;
  client->SetUserInfo(1, 2, 4242, 0, 0x1234);
  const int32_t connected =
      client->Connect(inet_addr("127.0.0.1"), htons(static_cast<uint16_t>(port)));
  if (connected == 0) {
    SendOneFrame(client);
    // A host talks for a while: the keep-alive thread is in its wait when
    // the disconnect comes, and ends with "Timeout thread end[0]".
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client->Disconnect();
  }
  client->Release();
  std::printf("host: connect %s\n", connected == 0 ? "succeeded" : "failed");
  return connected == 0 ? 0 : 1;
}
