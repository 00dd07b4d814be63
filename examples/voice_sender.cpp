// voice_sender: a host that streams a file as voice frames through a datagram
// server (qvnt_server --mode relay), to be put together again by voice_receiver.
//
// It connects, sends one frame every --interval-ms (20 ms, the pace of real
// voice) in the layout of voice_stream.h, then a few end marks, and stays
// connected for --linger-ms so that the server's late resend requests are
// still answered from the client's ring of the last 16 datagrams. Exit code
// 0 when every frame was sent, 1 when not (no connection), 2 for a bad
// command line.
//
// Only the public header is used; the program links the shared library the
// way any host does.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "QVNetTrans.h"
#include "host_connection.h"
#include "host_sockets.h"
#include "voice_stream.h"

namespace {

using examples::kChunkBytes;
using examples::kSizeBytes;

struct Options {
  examples::ConnectionOptions connection{examples::kSenderUid};
  const char* file = nullptr;
  uint32_t interval_ms = examples::kFrameIntervalMs;
  uint32_t linger_ms = 1000;
};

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

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: voice_sender --file FILE [--server 127.0.0.1] [--port 47000]\n"
               "                    [--uid 1001] [--token T] [--interval-ms 20]\n"
               "                    [--linger-ms 1000]\n"
               "\n"
               "Streams FILE as voice frames of %u bytes, one every --interval-ms, through\n"
               "a datagram server in relay mode (start qvnt_server --mode relay and\n"
               "voice_receiver first). --token signs the datagrams; give the server the\n"
               "same with --token UID=T to have them checked.\n",
               static_cast<unsigned>(kChunkBytes));
}

bool ParseOptions(int argc, char** argv, Options* options) {
  const bool parsed = examples::ParseCommandLine(
      argc, argv, &options->connection, [options](const char* name, const char* value) {
        if (std::strcmp(name, "--file") == 0) {
          options->file = value;
          return true;
        }
        if (std::strcmp(name, "--interval-ms") == 0) {
          return examples::ParseNumber(value, 0, 10000, &options->interval_ms);
        }
        if (std::strcmp(name, "--linger-ms") == 0) {
          return examples::ParseNumber(value, 0, 600000, &options->linger_ms);
        }
        return false;
      });
  return parsed && options->file != nullptr;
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
  if (examples::AsksForHelp(argc, argv)) {
    PrintUsage(stdout);
    return 0;
  }
  uint32_t address = 0;
  if (!ParseOptions(argc, argv, &options) ||
      !examples::ParseAddress(options.connection.server, &address)) {
    PrintUsage(stderr);
    return 2;
  }
  std::ifstream in(options.file, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "voice_sender: cannot read %s\n", options.file);
    return 2;
  }
  if (file.empty() || file.size() > examples::kMaxStreamBytes) {
    std::fprintf(stderr, "voice_sender: %s is empty or larger than %u bytes\n", options.file,
                 static_cast<unsigned>(examples::kMaxStreamBytes));
    return 2;
  }
  const uint32_t size = static_cast<uint32_t>(file.size());
  const uint32_t frames = examples::FrameCount(size);

  INetTransCOM* client = examples::OpenClient("voice_sender", options.connection, OnNotify);
  if (client == nullptr) return 1;
  const bool connected =
      examples::Connect(client, options.connection, address, "voice_sender: ", "");

  uint32_t sent = 0;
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
    return 1;
  }
  std::printf("voice_sender summary\n");
  std::printf("  frames sent: %u of %u\n", static_cast<unsigned>(sent),
              static_cast<unsigned>(frames));
  std::printf("  resend requests answered: %u\n", static_cast<unsigned>(g_resends_answered));
  std::printf("  resend requests for datagrams no longer held: %u\n",
              static_cast<unsigned>(g_resends_relabelled));
  return sent == frames ? 0 : 1;
}
