// first_host.cpp: connects to qvnt_server on 127.0.0.1, streams 50 voice
// frames of 20 ms and counts those the server echoes back.  first_host_cpp [PORT]
#include <QVNetTrans.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#ifdef _WIN32
#include <winsock2.h>  // WSAStartup, inet_addr, htons
#else
#include <arpa/inet.h>  // inet_addr, htons
#endif

static std::atomic<int> echoed{0};  // the notification function runs on the library's thread

static int32_t QVNT_STDCALL OnTraffic(int32_t, int32_t code, NetTransPacket* packet, uint32_t) {
  if (code == VOICE_NOTIFY_DATA && packet->dataLen == 160) ++echoed;
  return 0;  // packet and packet->data live only until this returns
}

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 47000;
#ifdef _WIN32
  WSADATA wsa;  // the host starts the socket library, never the client
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, OnTraffic) != 0) return 1;
  client->SetUserInfo(0, 0, 1001, 0, 0);  // user id 1001, token 0
  if (client->Connect(inet_addr("127.0.0.1"), htons(static_cast<uint16_t>(port))) != 0) {
    std::fprintf(stderr, "no server answers at 127.0.0.1:%d (start qvnt_server first)\n", port);
    client->Release();
    return 1;
  }
  uint8_t frame[160] = {};  // 20 ms of 8 kHz 8-bit sound: silence
  NetTransPacket packet = {};
  packet.uid = 1001;
  packet.data = frame;
  packet.dataLen = sizeof frame;
  for (uint32_t i = 0; i < 50; ++i) {
    packet.hdrWord = i;  // travels with the frame: here its number
    client->Send(&packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time for the last echoes
  client->Disconnect();
  client->Release();  // the last reference: destroys the client
  std::printf("sent 50 frames, %d came back\n", echoed.load());
  return echoed > 0 ? 0 : 1;
}
