// example_host: the smallest useful host of the QVNetTrans client.
//
// It connects a client to a datagram server (for instance qvnt_server in its
// echo mode), sends a short 440 Hz tone as voice frames of 20 ms, counts the
// frames the server sends back through the notification function, and prints
// what happened. Exit code 0 when every frame came back, 1 otherwise, 2 for a bad
// command line.
//
// The tone's frames are computed once, on the main thread, before the client
// starts: sending and checking the echoes then use the very same bytes, however
// the floating point of another thread would round.
//
// Only the public header is used; the program links the shared library the
// way any host does.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "QVNetTrans.h"
#include "host_connection.h"

namespace {

// One voice frame: 20 ms of 8-bit unsigned PCM at 8000 samples a second.
constexpr uint32_t kFrameBytes = 160;
constexpr int kFrameIntervalMs = 20;
constexpr double kSampleRate = 8000.0;
constexpr double kToneHz = 440.0;
// How long to wait for the last echoes after the last frame went out.
constexpr int kDrainMs = 2000;

struct Options {
  examples::ConnectionOptions connection{10001};
  uint32_t frames = 50;
};

examples::HostUsage Usage() {
  return {
      "usage: example_host [--server A.B.C.D] [--port N] [--uid N] [--token T]\n"
      "                    [--frames N] [--resend-attempts N] [--option N=V]...\n"
      "                    [--help] [--version]\n"
      "\n"
      "Connects to a datagram server (start qvnt_server first), sends a\n"
      "440 Hz tone as 20 ms voice frames and counts the frames echoed back.\n"
      "\n"
      "Options:\n",
      "  --frames N        frames to send, 1..1000000 (default 50)\n",
      "0 every frame came back intact, 1 not (or no connection),\n"
      "2 a command line it did not understand."};
}

// Returns -1 to run, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options* options) {
  examples::HostCommandLine line("example_host", Usage(), &options->connection);
  line.Number("--frames", "N, 1..1000000", 1, 1000000, &options->frames);
  return line.Read(argc, argv);
}

// The whole tone, frame after frame; the phase runs on across frames, so the
// frames played one after another give a clean tone.
std::vector<uint8_t> MakeTone(uint32_t frames) {
  const double kPi = 3.14159265358979323846;
  std::vector<uint8_t> tone(static_cast<size_t>(frames) * kFrameBytes);
  for (size_t i = 0; i < tone.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    tone[i] = static_cast<uint8_t>(128.0 + 100.0 * std::sin(2.0 * kPi * kToneHz * t));
  }
  return tone;
}

// What the notification function has seen. It runs on the client's receive
// thread while main() sends, hence the lock.
struct Tally {
  std::mutex mutex;
  uint32_t frames = 0;
  std::vector<uint8_t> tone;              // what was sent; set before the client starts
  std::vector<uint8_t> echoes_per_frame;  // indexed by frame number (hdrWord)
  uint32_t frames_back = 0;               // frames that came back at least once
  uint32_t data_notifications = 0;
  uint32_t duplicate_echoes = 0;
  uint32_t damaged_echoes = 0;  // unknown frame number or payload not as sent
  uint32_t gaps = 0;
  uint32_t late = 0;
  uint32_t resent = 0;
};
Tally g_tally;

// The library calls this on its receive thread. It must return quickly and
// must not call Disconnect or Release.
int32_t QVNT_STDCALL OnNotify(int32_t /*source*/, int32_t code, NetTransPacket* packet,
                              uint32_t /*number*/) {
  std::lock_guard<std::mutex> lock(g_tally.mutex);
  switch (code) {
    case VOICE_NOTIFY_DATA: {
      ++g_tally.data_notifications;
      const uint32_t index = packet->hdrWord;
      if (index >= g_tally.frames || packet->dataLen != kFrameBytes ||
          std::memcmp(packet->data, &g_tally.tone[static_cast<size_t>(index) * kFrameBytes],
                      kFrameBytes) != 0) {
        ++g_tally.damaged_echoes;
      } else if (g_tally.echoes_per_frame[index]++ == 0) {
        ++g_tally.frames_back;
      } else {
        ++g_tally.duplicate_echoes;
      }
      break;
    }
    case VOICE_NOTIFY_GAP:
      ++g_tally.gaps;
      break;
    case VOICE_NOTIFY_LATE:
      ++g_tally.late;
      break;
    case VOICE_NOTIFY_RESENT:
      ++g_tally.resent;
      break;
    default:
      break;
  }
  return 0;
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Sends every frame, 20 ms apart; returns how many Send accepted.
uint32_t SendTone(INetTransCOM* client, const Options& options, const std::vector<uint8_t>& tone) {
  uint32_t accepted = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t index = 0; index < options.frames; ++index) {
    // Pace against the start time, so the 20 ms do not drift.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kFrameIntervalMs) * index);
    NetTransPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    packet.uid = options.connection.uid;
    packet.hdrWord = index;  // the frame number: lets OnNotify match the echo
    packet.hdrByte = 0;
    packet.data = const_cast<uint8_t*>(&tone[static_cast<size_t>(index) * kFrameBytes]);
    packet.dataLen = kFrameBytes;
    if (client->Send(&packet) == 0) ++accepted;
  }
  return accepted;
}

// Waits until every frame came back or kDrainMs have passed.
void WaitForEchoes(uint32_t frames) {
  const auto start = std::chrono::steady_clock::now();
  while (MillisecondsSince(start) < kDrainMs) {
    {
      std::lock_guard<std::mutex> lock(g_tally.mutex);
      if (g_tally.frames_back == frames) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parse_exit = ParseOptions(argc, argv, &options);
  if (parse_exit >= 0) return parse_exit;
  g_tally.frames = options.frames;
  g_tally.echoes_per_frame.assign(options.frames, 0);
  g_tally.tone = MakeTone(options.frames);

  INetTransCOM* client = examples::OpenClient("example_host", options.connection, OnNotify);
  if (client == nullptr) return qvcli::kExitFailure;
  const auto connect_start = std::chrono::steady_clock::now();
  const bool connected = examples::Connect(client, options.connection, "", " ...");
  const long long handshake_ms = MillisecondsSince(connect_start);

  uint32_t sent = 0;
  if (connected) {
    std::printf("connected; sending %u voice frames of %u bytes, one every %d ms ...\n",
                options.frames, kFrameBytes, kFrameIntervalMs);
    std::fflush(stdout);
    sent = SendTone(client, options, g_tally.tone);
    WaitForEchoes(options.frames);
  }
  // The client's own counters, through its second interface.
  const NetTransStats stats = examples::ReadStats(client);
  examples::CloseClient(client);  // the tally is final now

  std::lock_guard<std::mutex> lock(g_tally.mutex);
  std::printf("\nsummary\n");
  if (connected) {
    std::printf("  connected:               yes (handshake took %lld ms)\n", handshake_ms);
  } else {
    std::printf("  connected:               NO - no answer from %s:%u within %lld ms\n",
                options.connection.server, static_cast<unsigned>(options.connection.port),
                handshake_ms);
    std::printf("                           (is qvnt_server running on that port?)\n");
  }
  std::printf("  frames sent:             %u of %u\n", sent, options.frames);
  std::printf("  frames echoed back:      %u of %u\n", g_tally.frames_back, options.frames);
  std::printf("  duplicate echoes:        %u\n", g_tally.duplicate_echoes);
  std::printf("  damaged/unknown echoes:  %u\n", g_tally.damaged_echoes);
  std::printf(
      "  gap notifications:       %u (echoes missing in between; the client asked "
      "for them again)\n",
      g_tally.gaps);
  std::printf("  late notifications:      %u (echoes that came too late and were dropped)\n",
              g_tally.late);
  std::printf("  resend notifications:    %u (the server asked for a frame again)\n",
              g_tally.resent);
  // Every counter of the client, by the header's own list of names.
  std::printf("  client statistics:\n");
#define EXAMPLE_PRINT_COUNTER(name) \
  std::printf("    %-26s %llu\n", #name, static_cast<unsigned long long>(stats.name));
  QVNT_STATS_COUNTERS(EXAMPLE_PRINT_COUNTER)
#undef EXAMPLE_PRINT_COUNTER
  const bool all_back = connected && g_tally.frames_back == options.frames;
  std::printf("result: %s\n",
              all_back ? "OK - every frame came back" : "FAILED - not every frame came back");
  return all_back ? qvcli::kExitOk : qvcli::kExitFailure;
}
