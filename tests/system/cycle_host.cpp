// cycle_host: a host that makes and ends client objects over and over, to
// show that nothing is left behind. The main thread runs --cycles cycles of
// create, connect to qvnt_server, send, disconnect, release; meanwhile
// --dead-threads threads run --dead-cycles cycles in all of create, connect
// to a port where nothing listens (the handshake gives up), release.
//
// It prints "samples" of its resident memory, threads and descriptors
// (before the first cycle, after the warm-up, at the end once every thread
// has ended) and, with --log-folder, the most run folders it ever saw
// there. Exit code 0 when every cycle went as expected, 1 when not, 2 for a
// bad command line.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QVNetTrans.h"
#include "tests/system/own_process.h"

namespace {

constexpr uint32_t kWarmUpCycles = 100;

struct Options {
  uint16_t port = 0;
  uint16_t dead_port = 0;
  uint32_t cycles = 1000;
  uint32_t dead_cycles = 200;
  uint32_t dead_threads = 20;
  std::string log_folder;
};

int32_t QVNT_STDCALL OnNotify(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

std::string Sample() {
  return std::to_string(qvtest::StatusValue("VmRSS")) + "/" +
         std::to_string(qvtest::StatusValue("Threads")) + "/" +
         std::to_string(qvtest::OpenDescriptors());
}

// One cycle; true when the connect went as `expect_connect` says.
bool Cycle(uint16_t port, bool expect_connect, uint32_t uid) {
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, OnNotify) != 0) return false;
  client->SetUserInfo(0, 0, uid, 0, 0);
  const bool connected = client->Connect(inet_addr("127.0.0.1"), htons(port)) == 0;
  if (connected) {
    uint8_t frame[160] = {};
    NetTransPacket packet;
    std::memset(&packet, 0, sizeof packet);
    packet.uid = uid;
    packet.data = frame;
    packet.dataLen = sizeof frame;
    for (int i = 0; i < 3; ++i) {
      packet.hdrWord = static_cast<uint32_t>(i);
      client->Send(&packet);
    }
    client->Disconnect();
  }
  client->Release();
  return connected == expect_connect;
}

bool ParseNumber(const char* text, uint32_t max, uint32_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (*end != '\0' || parsed > max) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    uint32_t number = 0;
    if (name == "--log-folder") {
      options->log_folder = value;
      continue;
    }
    if (!ParseNumber(value, 0xFFFFFFFFu, &number)) return false;
    if (name == "--port" && number > 0 && number < 65536) {
      options->port = static_cast<uint16_t>(number);
    } else if (name == "--dead-port" && number > 0 && number < 65536) {
      options->dead_port = static_cast<uint16_t>(number);
    } else if (name == "--cycles" && number > kWarmUpCycles) {
      options->cycles = number;
    } else if (name == "--dead-cycles") {
      options->dead_cycles = number;
    } else if (name == "--dead-threads" && number > 0) {
      options->dead_threads = number;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options->port != 0 && options->dead_port != 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: cycle_host --port N --dead-port N [--cycles N] [--dead-cycles N] "
                 "[--dead-threads N] [--log-folder PATH]\n");
    return 2;
  }
  const std::string before = Sample();

  std::atomic<uint32_t> dead_failures{0};
  std::atomic<uint32_t> next_dead{0};
  std::vector<std::thread> dead;
  for (uint32_t t = 0; t < options.dead_threads; ++t) {
    dead.emplace_back([&] {
      while (next_dead.fetch_add(1) < options.dead_cycles) {
        if (!Cycle(options.dead_port, false, 2000)) ++dead_failures;
      }
    });
  }

  uint32_t failures = 0;
  long most_run_folders = 0;
  std::string warm;
  for (uint32_t cycle = 0; cycle < options.cycles; ++cycle) {
    if (!Cycle(options.port, true, 1000 + cycle)) ++failures;
    if (!options.log_folder.empty()) {
      const long runs = qvtest::CountEntries(options.log_folder.c_str());
      if (runs > most_run_folders) most_run_folders = runs;
    }
    if (cycle + 1 == kWarmUpCycles) warm = Sample();
  }
  for (std::thread& thread : dead) thread.join();
  const std::string after = Sample();

  std::printf("report cycles=%u failures=%u dead_cycles=%u dead_failures=%u most_run_folders=%ld\n",
              options.cycles, failures, options.dead_cycles, dead_failures.load(),
              most_run_folders);
  std::printf("samples before=%s warm=%s after=%s\n", before.c_str(), warm.c_str(), after.c_str());
  std::fflush(stdout);
  return failures == 0 && dead_failures.load() == 0 ? 0 : 1;
}
