// A host in C++ built against an installed QVNetTrans, as a user builds one:
// only <QVNetTrans.h> and the library. It checks the version macros against
// the version its build system found and against the library it loaded, then
// sends one datagram to an echo server on 127.0.0.1 and waits for it to come
// back.  consumer_cpp PORT
#include <QVNetTrans.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "consumer_platform.h"

#ifndef QVNT_EXPECTED_VERSION
#error "the build passes the version it found as QVNT_EXPECTED_VERSION"
#endif

namespace {

const char kGreeting[] = "hello from a C++ host";
std::atomic<bool> g_echoed{false};

int32_t QVNT_STDCALL OnTraffic(int32_t, int32_t code, NetTransPacket* packet, uint32_t) {
  if (code == VOICE_NOTIFY_DATA && packet->dataLen == sizeof kGreeting &&
      std::memcmp(packet->data, kGreeting, sizeof kGreeting) == 0) {
    g_echoed = true;
  }
  return 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "consumer_cpp: %s\n", what);
  return 1;
}

}  // namespace

static_assert(QVNT_VERSION_MAJOR >= 1, "the version macros are integer constants");

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: consumer_cpp PORT");
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));

  const std::string composed = std::to_string(QVNT_VERSION_MAJOR) + "." +
                               std::to_string(QVNT_VERSION_MINOR) + "." +
                               std::to_string(QVNT_VERSION_PATCH);
  if (composed != QVNT_VERSION) return Fail("QVNT_VERSION differs from its parts");
  if (std::string(QVNT_VERSION) != QVNT_EXPECTED_VERSION) {
    return Fail("the header's version is not the package's");
  }
  char loaded[32];
  if (!ConsumerLoadedLibraryVersion(loaded, sizeof loaded)) {
    return Fail("cannot tell the loaded library's version");
  }
  if (std::string(loaded) != QVNT_VERSION) return Fail("the loaded library is another version");

  if (!ConsumerStartSockets()) return Fail("the socket library did not start");
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, OnTraffic) != 0) return Fail("CreateNetTransClient failed");
  client->SetUserInfo(1, 2, 4243, 0, 0);
  if (client->Connect(ConsumerLoopback(), ConsumerPort(port)) != 0) {
    client->Release();
    return Fail("Connect failed");
  }
  NetTransPacket packet{};
  packet.uid = 4243;
  packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(kGreeting));
  packet.dataLen = sizeof kGreeting;
  for (int waited = 0; !g_echoed && waited < 20000; waited += 50) {
    if (waited % 1000 == 0) client->Send(&packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  client->Disconnect();
  client->Release();
  ConsumerStopSockets();
  if (!g_echoed) return Fail("no echo came back");
  std::printf("consumer_cpp: QVNetTrans %s, echo received\n", loaded);
  return 0;
}
