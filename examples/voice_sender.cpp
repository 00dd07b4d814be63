// voice_sender: a host that streams a file as voice frames through a datagram
// server (qvnt_server --mode relay), to be put together again by voice_receiver.
//
// It connects, sends one frame every --interval-ms (20 ms, the pace of real
// voice) in the layout of voice_stream.h, then a few end marks, and stays
// connected for --linger-ms so that the server's late resend requests are
// still answered from the client's ring of the last 16 datagrams. Exit code
// 0 when every frame was sent, 1 when not (no connection, the file cannot be
// read), 2 for a bad command line.
//
// With --times FILE it also writes, for each frame sent, a line "I T": the
// frame number and the moment it went to the client's Send, in microseconds
// of the machine's monotonic clock (std::chrono::steady_clock), so that a
// voice_receiver on the same machine, given --times too, gives each frame's
// latency. The frames themselves stay pure sound.
//
// Only the public header is used; the program links the shared library the
// way any host does.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "QVNetTrans.h"
#include "host_connection.h"
#include "host_report.h"
#include "voice_stream.h"

namespace {

using examples::kChunkBytes;
using examples::kSizeBytes;

struct Options {
  examples::ConnectionOptions connection{examples::kSenderUid};
  const char* file = nullptr;
  uint32_t interval_ms = examples::kFrameIntervalMs;
  uint32_t linger_ms = 1000;
  const char* times = nullptr;  // --times FILE
};

examples::HostUsage Usage() {
  return {
      "usage: voice_sender --file FILE [--server A.B.C.D] [--port N] [--uid N]\n"
      "                    [--token T] [--interval-ms MS] [--linger-ms MS]\n"
      "                    [--resend-attempts N] [--option N=V]... [--times FILE]\n"
      "                    [--help] [--version]\n"
      "\n"
      "Streams FILE as voice frames of " +
          std::to_string(kChunkBytes) +
          " bytes, one every --interval-ms, through\n"
          "a datagram server in relay mode (start qvnt_server --mode relay and\n"
          "voice_receiver first). --token signs the datagrams; give the server the\n"
          "same with --token UID=T to have them checked.\n"
          "\n"
          "Options:\n"
          "  --file FILE       the file to stream\n",
      "  --interval-ms MS  between two frames, 0..10000 (default " +
          std::to_string(Options().interval_ms) +
          ")\n"
          "  --linger-ms MS    stay connected this long after the last frame, to\n"
          "                    answer resend requests, 0..600000 (default 1000)\n"
          "  --times FILE      write \"I T\" for each frame sent: its number and the\n"
          "                    microsecond of the monotonic clock it was sent at\n",
      "0 every frame was sent, 1 not (no connection, FILE cannot be\n"
      "read or is empty), 2 a command line it did not understand."};
}

// Returns -1 to run, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options* options) {
  examples::HostCommandLine line("voice_sender", Usage(), &options->connection);
  line.RequiredPath("--file", &options->file);
  line.Number("--interval-ms", "MS, 0..10000", 0, 10000, &options->interval_ms);
  line.Number("--linger-ms", "MS, 0..600000", 0, 600000, &options->linger_ms);
  line.Path("--times", &options->times);
  return line.Read(argc, argv);
}

// Counted on the client's receive thread, read by main() after Disconnect.
std::atomic<uint32_t> g_resends_answered{0};
std::atomic<uint32_t> g_resends_relabelled{0};

// The sender only hears of the server's resend requests: it receives no data
// (the server relays to the other clients, not back to the sender).
int32_t QVNT_STDCALL OnNotify(int32_t /*source*/, int32_t code, NetTransPacket* packet,
                              uint32_t number) {
  if (code == VOICE_NOTIFY_RESENT) {
    // The ring still held the datagram asked for; otherwise the client sent
    // the newer one that took its slot under the old number.
    if (packet->hdrWord == number) {
      ++g_resends_answered;
    } else {
      ++g_resends_relabelled;
    }
  }
  return 0;
}

// Sends one packet; payload = the stream's size, then `chunk_length` bytes.
bool SendFrame(INetTransCOM* client, int64_t uid, uint8_t mark, uint32_t word, uint32_t size,
               const uint8_t* chunk, uint32_t chunk_length) {
  uint8_t payload[kSizeBytes + kChunkBytes];
  examples::StoreSize(payload, size);
  if (chunk_length != 0) std::memcpy(payload + kSizeBytes, chunk, chunk_length);
  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.uid = uid;
  packet.hdrWord = word;
  packet.hdrByte = mark;
  packet.data = payload;
  packet.dataLen = kSizeBytes + chunk_length;
  return client->Send(&packet) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parse_exit = ParseOptions(argc, argv, &options);
  if (parse_exit >= 0) return parse_exit;
  errno = 0;
  std::ifstream in(options.file, std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "voice_sender: cannot open %s: %s\n", options.file,
                 examples::FileErrorText());
    return qvcli::kExitFailure;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "voice_sender: cannot read %s\n", options.file);
    return qvcli::kExitFailure;
  }
  if (file.empty() || file.size() > examples::kMaxStreamBytes) {
    std::fprintf(stderr, "voice_sender: %s is empty or larger than %u bytes\n", options.file,
                 static_cast<unsigned>(examples::kMaxStreamBytes));
    return qvcli::kExitFailure;
  }
  const uint32_t size = static_cast<uint32_t>(file.size());
  const uint32_t frames = examples::FrameCount(size);

  INetTransCOM* client = examples::OpenClient("voice_sender", options.connection, OnNotify);
  if (client == nullptr) return qvcli::kExitFailure;
  const bool connected = examples::Connect(client, options.connection, "voice_sender: ", "");

  uint32_t sent = 0;
  std::vector<int64_t> sent_at_us;  // for --times
  if (connected) {
    std::printf("voice_sender: streaming %s: %u bytes in %u frames, one every %u ms\n",
                options.file, static_cast<unsigned>(size), static_cast<unsigned>(frames),
                static_cast<unsigned>(options.interval_ms));
    std::fflush(stdout);
    // Paced against the start time, so the intervals do not drift.
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::chrono::milliseconds(options.interval_ms);
    for (uint32_t index = 0; index < frames; ++index) {
      std::this_thread::sleep_until(start + interval * index);
      if (options.times != nullptr) sent_at_us.push_back(examples::MonotonicMicroseconds());
      if (SendFrame(client, options.connection.uid, examples::kFrameMark, index, size,
                    &file[static_cast<size_t>(index) * kChunkBytes],
                    examples::ChunkLength(size, index))) {
        ++sent;
      }
    }
    for (uint32_t mark = 0; mark < examples::kEndMarks; ++mark) {
      std::this_thread::sleep_until(start + interval * (frames + mark));
      SendFrame(client, options.connection.uid, examples::kEndMark, frames, size, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.linger_ms));
  }
  examples::CloseClient(client);  // the counts are final now

  if (!connected) {
    examples::PrintNoConnection("voice_sender", options.connection);
    return qvcli::kExitFailure;
  }
  // One line "I T" per frame, I counting from 0.
  const bool times_written =
      examples::WriteTimesFile("voice_sender", options.times, [&sent_at_us](std::FILE* out) {
        for (size_t index = 0; index < sent_at_us.size(); ++index) {
          std::fprintf(out, "%u %lld\n", static_cast<unsigned>(index),
                       static_cast<long long>(sent_at_us[index]));
        }
      });
  std::printf("voice_sender summary\n");
  std::printf("  frames sent: %u of %u\n", static_cast<unsigned>(sent),
              static_cast<unsigned>(frames));
  std::printf("  resend requests answered: %u\n", static_cast<unsigned>(g_resends_answered));
  std::printf("  resend requests for datagrams no longer held: %u\n",
              static_cast<unsigned>(g_resends_relabelled));
  return sent == frames && times_written ? qvcli::kExitOk : qvcli::kExitFailure;
}
