// voice_receiver: a host that receives the voice frames voice_sender streams
// through a datagram server (qvnt_server --mode relay), puts them back in
// order by the stream's sequence number, and writes the file they carry.
//
// Frames may come twice (the server answers both copies of each resend
// request, and the client hands over a datagram again when it comes back
// within its window), late (asked for again, or held up on the way), or not
// at all; each is placed by its own number, so order and duplicates do not
// matter, and a frame that never came is left as zeros (silence, for sound).
//
// It stops when every frame is in, --end-grace-ms after the sender's end mark,
// after --idle-ms without any frame, or after --timeout-s. Then it writes the
// file and prints a summary. Exit code 0 when every frame came, 1 when some
// did not or it could not run (no connection, --out cannot be written), 2 for
// a bad command line. --out is opened before anything is received, so that a
// file that cannot be written is reported at once.
//
// With --times FILE it also writes, for each frame it got, a line "I T C":
// the frame number, the moment the notification handed it over, in
// microseconds of the machine's monotonic clock (std::chrono::steady_clock,
// the clock voice_sender --times uses), and C 1 when it came the hard way
// (its datagram had been found missing, or a later frame came first), else 0.
//
// Only the public header is used; the program links the shared library the
// way any host does.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "QVNetTrans.h"
#include "host_connection.h"
#include "host_report.h"
#include "voice_stream.h"

namespace {

using examples::kChunkBytes;
using examples::kSizeBytes;
using Clock = std::chrono::steady_clock;

struct Options {
  examples::ConnectionOptions connection{examples::kReceiverUid};
  const char* out = nullptr;
  uint32_t timeout_s = 120;
  uint32_t idle_ms = 3000;
  uint32_t end_grace_ms = 1000;
  const char* times = nullptr;  // --times FILE
};

examples::HostUsage Usage() {
  return {
      "usage: voice_receiver --out FILE [--server A.B.C.D] [--port N] [--uid N]\n"
      "                      [--token T] [--timeout-s S] [--idle-ms MS]\n"
      "                      [--end-grace-ms MS] [--resend-attempts N]\n"
      "                      [--option N=V]... [--times FILE]\n"
      "                      [--help] [--version]\n"
      "\n"
      "Receives the voice frames voice_sender streams through a datagram server\n"
      "in relay mode (start qvnt_server --mode relay first, then this, then\n"
      "voice_sender), puts them in order and writes them to FILE.\n"
      "\n"
      "Options:\n"
      "  --out FILE        the file to write\n",
      "  --timeout-s S     give up S seconds after connecting, 1..86400\n"
      "                    (default 120)\n"
      "  --idle-ms MS      give up MS after the last frame, 1..600000\n"
      "                    (default 3000)\n"
      "  --end-grace-ms MS wait MS after the sender's end mark for frames\n"
      "                    still missing, 0..600000 (default 1000)\n"
      "  --times FILE      write \"I T C\" for each frame received: its number,\n"
      "                    the microsecond of the monotonic clock it was handed\n"
      "                    over at, and 1 if it came late or was found missing\n"
      "                    first (else 0)\n",
      "0 every frame came, 1 not (or no connection, or FILE cannot\n"
      "be written), 2 a command line it did not understand."};
}

// Returns -1 to run, else the exit code to end with.
int ParseOptions(int argc, char** argv, Options* options) {
  examples::HostCommandLine line("voice_receiver", Usage(), &options->connection);
  line.RequiredPath("--out", &options->out);
  line.Number("--timeout-s", "S, 1..86400", 1, 86400, &options->timeout_s);
  line.Number("--idle-ms", "MS, 1..600000", 1, 600000, &options->idle_ms);
  line.Number("--end-grace-ms", "MS, 0..600000", 0, 600000, &options->end_grace_ms);
  line.Path("--times", &options->times);
  return line.Read(argc, argv);
}

// Everything the notification function learns. It runs on the client's
// receive thread while main() watches, hence the lock.
struct Stream {
  std::mutex mutex;
  uint32_t size = 0;  // 0 until the first frame tells it
  uint32_t frames = 0;
  std::vector<uint8_t> bytes;
  std::vector<bool> have;
  // For --times, by frame number: when it was handed over (microseconds of
  // steady_clock), and whether it came late or after being found missing.
  std::vector<int64_t> handed_over_us;
  std::vector<bool> came_hard_way;
  uint32_t received = 0;
  int64_t highest = -1;  // highest frame number received
  uint32_t late = 0;     // frames that came after a later one
  uint32_t duplicates = 0;
  uint32_t malformed = 0;
  // The server numbers what it sends to this client from 0. Numbers not seen
  // yet below the highest one seen are missing; they can still come while the
  // client's window holds them.
  uint32_t next_number = 0;  // one above the highest number seen
  std::set<uint32_t> missing;
  uint32_t lost = 0;
  uint32_t recovered = 0;
  uint32_t too_late = 0;
  bool first_arrived = false;
  bool end_seen = false;
  Clock::time_point last_arrival;
  Clock::time_point end_seen_at;
};
Stream g_stream;

// A frame or an end mark; `was_missing` when its datagram's number had been
// found missing. The lock is held.
void TakeFrame(const NetTransPacket& packet, bool was_missing) {
  Stream& s = g_stream;
  if (packet.dataLen < kSizeBytes) {
    ++s.malformed;
    return;
  }
  const uint32_t size = examples::LoadSize(packet.data);
  if (size == 0 || size > examples::kMaxStreamBytes || (s.size != 0 && size != s.size)) {
    ++s.malformed;
    return;
  }
  if (s.size == 0) {
    s.size = size;
    s.frames = examples::FrameCount(size);
    s.bytes.assign(size, 0);
    s.have.assign(s.frames, false);
    s.handed_over_us.assign(s.frames, 0);
    s.came_hard_way.assign(s.frames, false);
  }
  if (packet.hdrByte == examples::kEndMark) {
    if (!s.end_seen) s.end_seen_at = Clock::now();
    s.end_seen = true;
    return;
  }
  const uint32_t index = packet.hdrWord;
  if (packet.hdrByte != examples::kFrameMark || index >= s.frames ||
      packet.dataLen != kSizeBytes + examples::ChunkLength(size, index)) {
    ++s.malformed;
    return;
  }
  if (s.have[index]) {
    ++s.duplicates;
    return;
  }
  std::memcpy(&s.bytes[static_cast<size_t>(index) * kChunkBytes], packet.data + kSizeBytes,
              packet.dataLen - kSizeBytes);
  s.have[index] = true;
  s.handed_over_us[index] = examples::MonotonicMicroseconds();
  s.came_hard_way[index] = was_missing || static_cast<int64_t>(index) < s.highest;
  ++s.received;
  if (static_cast<int64_t>(index) < s.highest) ++s.late;
  if (static_cast<int64_t>(index) > s.highest) s.highest = index;
}

// Counts the server's datagram numbers: those skipped as lost (including
// the very first ones, which the client never asks for), those that come
// after all as recovered; true for such a recovered one. The lock is held.
bool NoteNumber(uint32_t number) {
  Stream& s = g_stream;
  // Numbers further back than this can no longer come: the client drops
  // anything 16 or more below its highest.
  constexpr uint32_t kKeep = 64;
  const uint32_t ahead = number - s.next_number;
  if (ahead < 0x80000000u) {
    // New: everything between the last highest and this one is missing
    // (only the last kKeep are remembered).
    for (uint32_t n = ahead > kKeep ? number - kKeep : s.next_number; n != number; ++n) {
      s.missing.insert(n);
    }
    s.lost += ahead;
    s.next_number = number + 1;
    while (!s.missing.empty() && s.next_number - *s.missing.begin() > kKeep) {
      s.missing.erase(s.missing.begin());
    }
  } else if (s.missing.erase(number) != 0) {
    ++s.recovered;
    return true;
  }
  return false;
}

// Called by the library on its receive thread. It must return quickly and
// must not call Disconnect or Release.
int32_t QVNT_STDCALL OnNotify(int32_t /*source*/, int32_t code, NetTransPacket* packet,
                              uint32_t number) {
  std::lock_guard<std::mutex> lock(g_stream.mutex);
  Stream& s = g_stream;
  switch (code) {
    case VOICE_NOTIFY_DATA: {
      // `number` is the server's number of this datagram.
      const bool was_missing = NoteNumber(number);
      s.first_arrived = true;
      s.last_arrival = Clock::now();
      TakeFrame(*packet, was_missing);
      break;
    }
    case VOICE_NOTIFY_LATE:
      // A datagram too old for the client's window: dropped before it came
      // here. It stays lost.
      s.missing.erase(packet->hdrWord);
      ++s.too_late;
      break;
    default:
      break;
  }
  return 0;
}

// Waits until the stream is complete or one of the ways of giving up applies.
void WaitForStream(const Options& options) {
  const auto start = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(g_stream.mutex);
    const Stream& s = g_stream;
    if (s.frames != 0 && s.received == s.frames) return;
    if (s.end_seen && now - s.end_seen_at >= std::chrono::milliseconds(options.end_grace_ms)) {
      return;
    }
    if (s.first_arrived && now - s.last_arrival >= std::chrono::milliseconds(options.idle_ms)) {
      return;
    }
    if (now - start >= std::chrono::seconds(options.timeout_s)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parse_exit = ParseOptions(argc, argv, &options);
  if (parse_exit >= 0) return parse_exit;
  // Opened (and emptied) now: a file that cannot be written is better known
  // before the stream than after it.
  errno = 0;
  std::FILE* out = std::fopen(options.out, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "voice_receiver: cannot write %s: %s\n", options.out,
                 examples::FileErrorText());
    return qvcli::kExitFailure;
  }
  INetTransCOM* client = examples::OpenClient("voice_receiver", options.connection, OnNotify);
  if (client == nullptr) {
    std::fclose(out);
    return qvcli::kExitFailure;
  }
  const bool connected = examples::Connect(client, options.connection, "voice_receiver: ", "");
  if (connected) {
    std::printf("voice_receiver: connected; waiting for frames\n");
    std::fflush(stdout);
    WaitForStream(options);
  }
  const NetTransStats stats = examples::ReadStats(client);
  examples::CloseClient(client);  // the stream is final now
  if (!connected) {
    std::fclose(out);
    examples::PrintNoConnection("voice_receiver", options.connection);
    return qvcli::kExitFailure;
  }

  const Stream& s = g_stream;
  errno = 0;
  const bool all_written =
      s.bytes.empty() || std::fwrite(s.bytes.data(), 1, s.bytes.size(), out) == s.bytes.size();
  const bool written = std::fclose(out) == 0 && all_written;
  if (!written) {
    std::fprintf(stderr, "voice_receiver: cannot write %s: %s\n", options.out,
                 examples::FileErrorText());
  }
  // One line "I T C" per frame received, in frame order.
  const bool times_written =
      examples::WriteTimesFile("voice_receiver", options.times, [&](std::FILE* times) {
        for (uint32_t index = 0; index < s.frames; ++index) {
          if (!s.have[index]) continue;
          std::fprintf(times, "%u %lld %d\n", static_cast<unsigned>(index),
                       static_cast<long long>(s.handed_over_us[index]),
                       s.came_hard_way[index] ? 1 : 0);
        }
      });
  std::printf("voice_receiver summary\n");
  std::printf("  frames expected: %u\n", static_cast<unsigned>(s.frames));
  std::printf("  frames received: %u\n", static_cast<unsigned>(s.received));
  std::printf("  lost on the way here: %u\n", static_cast<unsigned>(s.lost));
  std::printf("  recovered by resend: %u\n", static_cast<unsigned>(s.recovered));
  std::printf("  recovered after asking again: %llu\n",
              static_cast<unsigned long long>(stats.numbersRecoveredLater));
  std::printf("  numbers asked for: %llu\n",
              static_cast<unsigned long long>(stats.resendRequestsSent));
  std::printf("  numbers asked for again: %llu\n",
              static_cast<unsigned long long>(stats.reRequestsSent));
  std::printf("  numbers asked for early: %llu\n",
              static_cast<unsigned long long>(stats.earlyRequestsSent));
  std::printf("  handed over late: %u\n", static_cast<unsigned>(s.late));
  std::printf("  dropped as too late: %u\n", static_cast<unsigned>(s.too_late));
  std::printf("  duplicates ignored: %u\n", static_cast<unsigned>(s.duplicates));
  std::printf("  malformed: %u\n", static_cast<unsigned>(s.malformed));
  std::printf("  unrecovered: %u\n", static_cast<unsigned>(s.frames - s.received));
  std::printf("  end mark seen: %s\n", s.end_seen ? "yes" : "no");
  std::printf("  wrote %s: %s (%u bytes)\n", options.out, written ? "yes" : "NO",
              static_cast<unsigned>(s.bytes.size()));
  return written && times_written && s.frames != 0 && s.received == s.frames ? qvcli::kExitOk
                                                                             : qvcli::kExitFailure;
}
