// stream_host: a host process for the long-running and fault tests. It
// connects to qvnt_server on 127.0.0.1, streams numbered frames whose bytes
// it can verify, counts what comes back, and watches its own resident
// memory, threads and descriptors while it streams.
//
//   --mode pair   the server relays (--mode relay) between this host and one
//                 other stream_host; both say hello until each hears the
//                 other, then stream, then send end marks
//   --mode echo   the server echoes; the host counts its own frames coming
//                 back
//   --reconnect   when nothing has come back for --silence-ms, say so,
//                 then disconnect and connect again until the server answers
//
//   --option N=V  sets client option N to V through INetTransOptions before
//                 connecting (repeatable, after --resend-attempts; a refused
//                 value is a bad command line)
//   --latency-out FILE
//                 writes one line per data frame handed over: its index, its
//                 latency in microseconds (the hand-over's monotonic clock
//                 minus the sender's, which the frame carries) and "dup"
//                 when that index was handed over before
//
// At the end it prints one "report" line, one "stats" line and one
// "samples" line of key=value pairs (see PrintReport). Exit code 0 when it streamed to the end,
// 1 when it never connected, 2 for a bad command line.
//
// It uses only the public header and links the shared library, as hosts do.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QVNetTrans.h"
#include "tests/system/own_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameBytes = 160;
constexpr uint32_t kMagic = 0x4B414F53;  // "SOAK"
constexpr uint8_t kHello = 1;
constexpr uint8_t kData = 2;
constexpr uint8_t kEnd = 3;
constexpr int kEndMarks = 3;
constexpr int kSamples = 5;

struct Options {
  uint16_t port = 0;
  uint32_t uid = 0;
  uint32_t frames = 1000;
  uint32_t interval_us = 20000;
  uint32_t linger_ms = 3000;
  bool pair = false;
  bool reconnect = false;
  uint32_t silence_ms = 1500;
  uint32_t reconnect_for_ms = 30000;
  uint32_t resend_attempts = 1;
  std::vector<std::pair<uint32_t, uint32_t>> client_options;  // --option N=V
  std::string latency_out;
};

uint32_t Checksum(const uint8_t* bytes, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void Store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint32_t Load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

uint8_t PatternByte(uint32_t index, uint32_t uid, uint32_t at) {
  return static_cast<uint8_t>((index * 31u + at * 7u + uid) ^ (at >> 3));
}

// Bytes 16..23 carry the sender's steady clock in microseconds when it
// built the frame (both hosts run on one machine, so the receiver can take
// the difference); the pattern fills the rest.
constexpr uint32_t kSentAtOffset = 16;
constexpr uint32_t kPatternOffset = kSentAtOffset + 8;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

void BuildFrame(uint8_t type, uint32_t index, uint32_t uid, uint8_t* frame) {
  std::memset(frame, 0, kFrameBytes);
  Store32(frame, kMagic);
  frame[4] = type;
  Store32(frame + 8, index);
  Store32(frame + 12, uid);
  const int64_t sent_at = NowUs();
  std::memcpy(frame + kSentAtOffset, &sent_at, sizeof sent_at);
  for (uint32_t at = kPatternOffset; at < kFrameBytes - 4; ++at) {
    frame[at] = PatternByte(index, uid, at);
  }
  Store32(frame + kFrameBytes - 4, Checksum(frame, kFrameBytes - 4));
}

// The frame's type when every byte is as BuildFrame made it, else 0.
uint8_t CheckFrame(const uint8_t* frame, uint32_t length, uint32_t* index, uint32_t* uid) {
  if (frame == nullptr || length != kFrameBytes) return 0;
  if (Load32(frame) != kMagic) return 0;
  if (Load32(frame + kFrameBytes - 4) != Checksum(frame, kFrameBytes - 4)) return 0;
  *index = Load32(frame + 8);
  *uid = Load32(frame + 12);
  for (uint32_t at = kPatternOffset; at < kFrameBytes - 4; ++at) {
    if (frame[at] != PatternByte(*index, *uid, at)) return 0;
  }
  return frame[4];
}

int64_t SentAtUs(const uint8_t* frame) {
  int64_t sent_at;
  std::memcpy(&sent_at, frame + kSentAtOffset, sizeof sent_at);
  return sent_at;
}

// One data frame handed over, for --latency-out.
struct Arrival {
  uint32_t index;
  int64_t latency_us;
  bool duplicate;
};

// Filled on the client's receive thread, read by main().
struct Received {
  uint32_t own_uid = 0;
  bool pair = false;
  std::vector<std::atomic<uint8_t>> seen;
  std::atomic<uint32_t> unique{0}, duplicates{0}, corrupt{0}, foreign_uid{0};
  std::atomic<uint32_t> late{0}, gaps{0}, resent{0}, hellos{0}, ends{0};
  std::atomic<int64_t> last_frame_ms{0};
  std::atomic<uint32_t> highest_index{0};
  bool record_latency = false;
  std::mutex arrivals_lock;
  std::vector<Arrival> arrivals;  // with --latency-out
};
Received* g_received = nullptr;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

int32_t QVNT_STDCALL OnNotify(int32_t, int32_t code, NetTransPacket* packet, uint32_t) {
  Received& r = *g_received;
  switch (code) {
    case VOICE_NOTIFY_LATE:
      ++r.late;
      return 0;
    case VOICE_NOTIFY_GAP:
      ++r.gaps;
      return 0;
    case VOICE_NOTIFY_RESENT:
      ++r.resent;
      return 0;
    case VOICE_NOTIFY_DATA:
      break;
    default:
      return 0;
  }
  uint32_t index = 0, uid = 0;
  const uint8_t type = CheckFrame(packet->data, packet->dataLen, &index, &uid);
  if (type == 0) {
    ++r.corrupt;
    return 0;
  }
  // In a pair the frames come from the other host; in echo, from this one.
  if ((uid == r.own_uid) == r.pair) {
    ++r.foreign_uid;
    return 0;
  }
  r.last_frame_ms.store(NowMs());
  if (type == kHello) {
    ++r.hellos;
  } else if (type == kEnd) {
    ++r.ends;
  } else if (type == kData && index < r.seen.size()) {
    const bool duplicate = r.seen[index].exchange(1) != 0;
    if (duplicate) {
      ++r.duplicates;
    } else {
      ++r.unique;
    }
    if (r.record_latency) {
      const int64_t latency_us = NowUs() - SentAtUs(packet->data);
      const std::lock_guard<std::mutex> hold(r.arrivals_lock);
      r.arrivals.push_back({index, latency_us, duplicate});
    }
    uint32_t highest = r.highest_index.load();
    while (index > highest && !r.highest_index.compare_exchange_weak(highest, index)) {
    }
  } else {
    ++r.corrupt;
  }
  return 0;
}

struct Sample {
  long rss_kb, threads, fds;
};

bool ParseNumber(const char* text, uint32_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (*end != '\0' || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// "N=V", two numbers.
bool ParseClientOption(const char* text, std::pair<uint32_t, uint32_t>* option) {
  if (text == nullptr) return false;
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  const std::string name(text, equals);
  return ParseNumber(name.c_str(), &option->first) && ParseNumber(equals + 1, &option->second);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--pair") {
      options->pair = true;
      continue;
    }
    if (name == "--reconnect") {
      options->reconnect = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (name == "--option") {
      std::pair<uint32_t, uint32_t> option;
      if (!ParseClientOption(value, &option)) return false;
      options->client_options.push_back(option);
      continue;
    }
    if (name == "--latency-out") {
      if (value == nullptr || *value == '\0') return false;
      options->latency_out = value;
      continue;
    }
    uint32_t number = 0;
    if (!ParseNumber(value, &number)) return false;
    if (name == "--port" && number > 0 && number < 65536) {
      options->port = static_cast<uint16_t>(number);
    } else if (name == "--uid") {
      options->uid = number;
    } else if (name == "--frames" && number > 0) {
      options->frames = number;
    } else if (name == "--interval-us") {
      options->interval_us = number;
    } else if (name == "--linger-ms") {
      options->linger_ms = number;
    } else if (name == "--silence-ms") {
      options->silence_ms = number;
    } else if (name == "--reconnect-for-ms") {
      options->reconnect_for_ms = number;
    } else if (name == "--resend-attempts") {
      options->resend_attempts = number;
    } else {
      return false;
    }
  }
  return options->port != 0;
}

class Streamer {
 public:
  Streamer(const Options& options, INetTransCOM* client) : options_(options), client_(client) {
    void* stats = nullptr;
    const QVNetTransIID iid = QVNT_IID_INETTRANSSTATS_INIT;
    if (client_->QueryInterface(&iid, &stats) == 0) stats_ = static_cast<INetTransStats*>(stats);
  }
  ~Streamer() {
    if (stats_ != nullptr) stats_->Release();
  }
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // The client's statistics, zero when it offers none.
  NetTransStats Stats() const {
    NetTransStats stats;
    std::memset(&stats, 0, sizeof stats);
    stats.size = sizeof stats;
    if (stats_ != nullptr) stats_->GetStats(&stats);
    return stats;
  }

  bool Connect() { return client_->Connect(inet_addr("127.0.0.1"), htons(options_.port)) == 0; }

  void Send(uint8_t type, uint32_t index) {
    uint8_t frame[kFrameBytes];
    BuildFrame(type, index, options_.uid, frame);
    NetTransPacket packet;
    std::memset(&packet, 0, sizeof packet);
    packet.uid = options_.uid;
    packet.hdrWord = index;
    packet.data = frame;
    packet.dataLen = kFrameBytes;
    if (client_->Send(&packet) == 0 && type == kData) ++sent_;
  }

  // Hello every 20 ms until the other host is heard; false after 20 s.
  bool MeetPeer() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    uint32_t hello = 0;
    while (g_received->hellos.load() == 0 && g_received->unique.load() == 0) {
      if (Clock::now() > deadline) return false;
      Send(kHello, hello++);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void Stream(std::vector<Sample>* samples) {
    const auto start = Clock::now();
    uint32_t next_sample = 1;
    for (uint32_t index = 0; index < options_.frames; ++index) {
      std::this_thread::sleep_until(
          start + std::chrono::microseconds(static_cast<uint64_t>(index) * options_.interval_us));
      if (options_.reconnect) WatchForSilence(index);
      Send(kData, index);
      if (index + 1 == options_.frames * next_sample / kSamples) {
        samples->push_back({qvtest::StatusValue("VmRSS"), qvtest::StatusValue("Threads"),
                            qvtest::OpenDescriptors()});
        ++next_sample;
      }
    }
    for (int mark = 0; mark < kEndMarks; ++mark) {
      std::this_thread::sleep_for(std::chrono::microseconds(options_.interval_us));
      Send(kEnd, options_.frames + static_cast<uint32_t>(mark));
    }
  }

  // Waits for the other side's end marks, or at most --linger-ms; a short
  // grace afterwards lets the last resend answers arrive.
  void Linger() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.linger_ms);
    while (g_received->ends.load() == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  uint32_t sent() const { return sent_; }  // data frames accepted by Send
  int64_t silence_at() const { return silence_at_; }
  int64_t reconnected_after_ms() const { return reconnected_after_ms_; }
  uint32_t first_after_reconnect() const { return first_after_reconnect_; }

 private:
  // Silence as the client's statistics show it: the tick of the last datagram
  // from the server has not moved for --silence-ms.
  void WatchForSilence(uint32_t index) {
    if (silence_at_ >= 0 || index == 0 || stats_ == nullptr) return;
    NetTransStats now;
    std::memset(&now, 0, sizeof now);
    now.size = sizeof now;
    if (stats_->GetStats(&now) != 0) return;
    if (now.lastServerDatagramTick != last_tick_) {
      last_tick_ = now.lastServerDatagramTick;
      last_tick_changed_ms_ = NowMs();
      return;
    }
    if (NowMs() - last_tick_changed_ms_ < static_cast<int64_t>(options_.silence_ms)) return;
    silence_at_ = index;
    std::printf("silence at frame %u\n", index);
    std::fflush(stdout);
    const int64_t began = NowMs();
    while (NowMs() - began < static_cast<int64_t>(options_.reconnect_for_ms)) {
      client_->Disconnect();
      if (Connect()) {
        reconnected_after_ms_ = NowMs() - began;
        first_after_reconnect_ = index;
        std::printf("reconnected after %lld ms\n", static_cast<long long>(reconnected_after_ms_));
        std::fflush(stdout);
        return;
      }
    }
  }

  const Options options_;
  INetTransCOM* const client_;
  INetTransStats* stats_ = nullptr;
  uint32_t last_tick_ = 0;
  int64_t last_tick_changed_ms_ = NowMs();
  uint32_t sent_ = 0;
  int64_t silence_at_ = -1;
  int64_t reconnected_after_ms_ = -1;
  uint32_t first_after_reconnect_ = 0;
};

void PrintReport(const Options& options, const Streamer& streamer,
                 const std::vector<Sample>& samples) {
  const Received& r = *g_received;
  uint32_t missing = 0, missing_tail = 0, missing_after_reconnect = 0;
  for (uint32_t index = 0; index < options.frames; ++index) {
    if (r.seen[index].load() != 0) continue;
    ++missing;
    if (index >= options.frames - options.frames / 4) ++missing_tail;
    if (streamer.silence_at() >= 0 && index >= streamer.first_after_reconnect()) {
      ++missing_after_reconnect;
    }
  }
  std::printf(
      "report frames=%u sent=%u received=%u missing=%u duplicates=%u corrupt=%u foreign=%u "
      "late=%u gaps=%u resent=%u silence_at=%lld missing_after_reconnect=%u missing_tail=%u\n",
      options.frames, streamer.sent(), r.unique.load(), missing, r.duplicates.load(),
      r.corrupt.load(), r.foreign_uid.load(), r.late.load(), r.gaps.load(), r.resent.load(),
      static_cast<long long>(streamer.silence_at()), missing_after_reconnect, missing_tail);
  const NetTransStats stats = streamer.Stats();
  std::printf(
      "stats foreign_sender=%llu jump=%llu bad_length=%llu unknown_kind=%llu short_data=%llu "
      "late=%llu resend_requests_sent=%llu served=%llu not_served=%llu re_requests_sent=%llu "
      "recovered=%llu recovered_later=%llu given_up=%llu srtt_ms=%llu renumberings=%llu "
      "data_sent=%llu second_copies_sent=%llu extra_copies_sent=%llu handed_over=%llu "
      "duplicates_dropped=%llu past_deadline=%llu early_requests_sent=%llu\n",
      static_cast<unsigned long long>(stats.droppedForeignSender),
      static_cast<unsigned long long>(stats.droppedJump),
      static_cast<unsigned long long>(stats.droppedBadLength),
      static_cast<unsigned long long>(stats.droppedUnknownKind),
      static_cast<unsigned long long>(stats.droppedShortData),
      static_cast<unsigned long long>(stats.lateDrops),
      static_cast<unsigned long long>(stats.resendRequestsSent),
      static_cast<unsigned long long>(stats.resendRequestsServed),
      static_cast<unsigned long long>(stats.resendRequestsNotServed),
      static_cast<unsigned long long>(stats.reRequestsSent),
      static_cast<unsigned long long>(stats.numbersRecovered),
      static_cast<unsigned long long>(stats.numbersRecoveredLater),
      static_cast<unsigned long long>(stats.numbersGivenUp),
      static_cast<unsigned long long>(stats.smoothedRoundTripMs),
      static_cast<unsigned long long>(stats.renumberings),
      static_cast<unsigned long long>(stats.dataSent),
      static_cast<unsigned long long>(stats.secondCopiesSent),
      static_cast<unsigned long long>(stats.extraCopiesSent),
      static_cast<unsigned long long>(stats.dataHandedOver),
      static_cast<unsigned long long>(stats.duplicatesDropped),
      static_cast<unsigned long long>(stats.numbersPastDeadline),
      static_cast<unsigned long long>(stats.earlyRequestsSent));
  std::string rss, threads, fds;
  for (const Sample& sample : samples) {
    const char* comma = rss.empty() ? "" : ",";
    rss += comma + std::to_string(sample.rss_kb);
    threads += comma + std::to_string(sample.threads);
    fds += comma + std::to_string(sample.fds);
  }
  std::printf("samples rss_kb=%s threads=%s fds=%s\n", rss.c_str(), threads.c_str(), fds.c_str());
  std::fflush(stdout);
}

// The --latency-out file; false when it cannot be written.
bool WriteLatencies(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  Received& r = *g_received;
  const std::lock_guard<std::mutex> hold(r.arrivals_lock);
  for (const Arrival& arrival : r.arrivals) {
    std::fprintf(out, "%u %lld%s\n", arrival.index, static_cast<long long>(arrival.latency_us),
                 arrival.duplicate ? " dup" : "");
  }
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: stream_host --port N --uid N [--frames N] [--interval-us N] "
                 "[--linger-ms N] [--pair] [--reconnect] [--silence-ms N] "
                 "[--reconnect-for-ms N] [--resend-attempts N] [--option N=V]... "
                 "[--latency-out FILE]\n");
    return 2;
  }
  Received received;
  received.own_uid = options.uid;
  received.pair = options.pair;
  received.seen = std::vector<std::atomic<uint8_t>>(options.frames);
  received.record_latency = !options.latency_out.empty();
  if (received.record_latency) received.arrivals.reserve(2u * options.frames);
  g_received = &received;

  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, OnNotify) != 0) {
    std::fprintf(stderr, "stream_host: CreateNetTransClient failed\n");
    return 1;
  }
  client->SetUserInfo(0, 0, options.uid, 0, 0);
  {
    const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
    void* view = nullptr;
    if (client->QueryInterface(&iid, &view) != 0 ||
        static_cast<INetTransOptions*>(view)->SetOption(QVNT_OPTION_RESEND_ATTEMPTS,
                                                        options.resend_attempts) != 0) {
      std::fprintf(stderr, "stream_host: --resend-attempts %u refused\n",
                   static_cast<unsigned>(options.resend_attempts));
      return 2;
    }
    INetTransOptions* const client_options = static_cast<INetTransOptions*>(view);
    for (const auto& option : options.client_options) {
      const int32_t result = client_options->SetOption(option.first, option.second);
      if (result != 0) {
        std::fprintf(stderr, "stream_host: --option %u=%u refused (SetOption returned %d)\n",
                     static_cast<unsigned>(option.first), static_cast<unsigned>(option.second),
                     static_cast<int>(result));
        client_options->Release();
        client->Release();
        return 2;
      }
    }
    client_options->Release();
  }
  Streamer streamer(options, client);
  int exit_code = 0;
  if (!streamer.Connect()) {
    std::printf("stream_host: no connection\n");
    exit_code = 1;
  } else if (options.pair && !streamer.MeetPeer()) {
    std::printf("stream_host: the other host was never heard\n");
    exit_code = 1;
  } else {
    std::printf("streaming %u frames\n", options.frames);
    std::fflush(stdout);
    std::vector<Sample> samples;
    streamer.Stream(&samples);
    streamer.Linger();
    client->Disconnect();
    PrintReport(options, streamer, samples);
    if (!options.latency_out.empty() && !WriteLatencies(options.latency_out)) {
      std::printf("stream_host: cannot write %s\n", options.latency_out.c_str());
      exit_code = 1;
    }
  }
  client->Release();
  return exit_code;
}
