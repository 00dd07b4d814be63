/*
 * Runs a full streaming demo: writes a generated tune to a file, opens an in-process reference
 * server in relay mode over a simulated link, and starts the receiver and then the sender host as
 * child processes that stream the file through it. RunServerAndHosts serves on a second thread
 * while StreamThroughServer starts, watches and reaps the hosts. The server's per-user counts are
 * read only after it stops. RunDemo then parses the hosts' logs by label, compares the files frame
 * by frame, turns optional frame times into latencies and, with report on, prints the commands and
 * a table.
 */
#include "tools/qvnt_demo/demo_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/udp_socket.h"
#include "tools/common/child_process.h"
#include "tools/qvnt_demo/demo_log_folder.h"
#include "tools/qvnt_demo/demo_sound.h"
#include "tools/qvnt_demo/progress_bar.h"
#include "tools/qvnt_server/reference_server.h"

namespace qvtools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The voice hosts' stream layout (examples/voice_stream.h): 640 sound bytes a
// frame, user ids 1001 (sender) and 2002 (receiver).
constexpr uint32_t kChunkBytes = 640;
constexpr int64_t kSenderUid = 1001;
constexpr int64_t kReceiverUid = 2002;
// Each host signs with a token of its own, and the server checks them.
constexpr uint32_t kSenderToken = 0x1001CAFEu;
constexpr uint32_t kReceiverToken = 0x2002BEEFu;

// How long the demo polls for the receiver to show up as connected at the server before giving up
// on the run.
constexpr uint32_t kConnectTimeoutMs = 20000;
constexpr uint32_t kSlackMs = 60000;  // beyond the stream's own length
// Character width passed to ProgressBar for each redraw.
constexpr uint32_t kProgressWidth = 40;

// Paths of the two host executables, built from hosts_folder plus the platform's executable
// suffix.
struct Hosts {
  fs::path sender;
  fs::path receiver;
};

// A full path as one word of a command to paste: quoted when it holds a space.
std::string CommandWord(const fs::path& path) {
  // Failure to make the path absolute is ignored, so the path is used as it stands and no error is
  // reported.
  std::error_code ignored;
  const std::string text = fs::absolute(path, ignored).lexically_normal().string();
  return text.find(' ') == std::string::npos ? text : '"' + text + '"';
}

// Formats a token as a fixed eight-digit upper-case hex word, e.g. 255 gives "0x000000FF", the
// form passed to the hosts' --token.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", seconds);
  return text;
}

// Takes a fraction and prints it as a percentage with %g, so 0.05 becomes "5%" and 0.125 becomes
// "12.5%".
std::string Percent(double probability) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g%%", probability * 100.0);
  return text;
}

// The link's settings that are not off, as name and value.
std::vector<std::pair<std::string, std::string>> LinkSettings(const LinkConditions& link,
                                                              uint64_t seed) {
  // Settings appear in a fixed order with the seed always last, so both the summary and the server
  // arguments list them alike.
  std::vector<std::pair<std::string, std::string>> settings;
  if (link.loss > 0.0) settings.emplace_back("loss", Percent(link.loss));
  // A burst length is shown only alongside a nonzero loss and only when it is at least 1.
  if (link.loss > 0.0 && link.loss_burst >= 1.0) {
    char burst[32];
    std::snprintf(burst, sizeof(burst), "%g", link.loss_burst);
    settings.emplace_back("loss-burst", burst);
  }
  if (link.reorder > 0.0) settings.emplace_back("reorder", Percent(link.reorder));
  if (link.duplicate > 0.0) settings.emplace_back("duplicate", Percent(link.duplicate));
  if (link.delay_ms != 0) settings.emplace_back("delay", std::to_string(link.delay_ms) + " ms");
  if (link.jitter_ms != 0) settings.emplace_back("jitter", std::to_string(link.jitter_ms) + " ms");
  settings.emplace_back("seed", std::to_string(seed));
  return settings;
}

// "loss 5%, reorder 2%, seed 7".
std::string LinkSummary(const LinkConditions& link, uint64_t seed) {
  std::string text;
  for (const auto& setting : LinkSettings(link, seed)) {
    // Joins pairs with ", " after the first, e.g. loss 0.05 and seed 7 give "loss 5%, seed 7".
    text += (text.empty() ? "" : ", ") + setting.first + " " + setting.second;
  }
  return text;
}

// " --loss 5% --reorder 2% --seed 7", as qvnt_server reads it.
std::string LinkArguments(const LinkConditions& link, uint64_t seed) {
  std::string text;
  for (const auto& setting : LinkSettings(link, seed)) {
    std::string value = setting.second;
    // Delay and jitter carry a " ms" unit for reading but the server takes the bare number, so
    // "delay 30 ms" becomes "--delay 30"; percent values keep their "%".
    if (value.size() > 3 && value.compare(value.size() - 3, 3, " ms") == 0) {
      value.resize(value.size() - 3);
    }
    text += " --" + setting.first + " " + value;
  }
  return text;
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Truncates any old file, so a shorter write leaves no bytes from a previous run.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // False when opening or writing failed, which RunDemo treats as a reason to stop before starting
  // anything.
  return static_cast<bool>(out);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Returns an empty string when the file cannot be opened, e.g. a host that never wrote its log.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The number after "label:" on a line of a host's summary; 0 when missing.
uint64_t ValueOf(const std::string& output, const std::string& label) {
  const std::string key = label + ":";
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(key);
    // The label must be the first non-space text on the line, so "  frames sent: 498" matches
    // "frames sent" but a label inside another phrase does not; the colon also keeps "numbers
    // asked for" from matching "numbers asked for again:".
    if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
    // strtoull skips the spaces after the colon and stops at the first non-digit; only the first
    // matching line counts.
    return std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
  }
  return 0;
}

// The server's counts of one user's current (or last) client.
ClientStats StatsOfUser(const ReferenceServer& server, int64_t uid) {
  // Stays default-constructed, with connected false, when no connected client has this uid.
  ClientStats found;
  for (const ClientStats& stats : server.Stats()) {
    // Only connected entries are taken, and a later one in the list replaces an earlier one.
    if (stats.connected && stats.uid == uid) found = stats;
  }
  return found;
}

// Compares the received file with the sent one frame by frame.
void CompareFiles(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& received,
                  DemoResult* result) {
  // Whole-file equality is kept apart from the frame counts, so a received file longer than the
  // sent one is unequal even when every frame matches.
  result->files_equal = sent == received;
  for (uint32_t index = 0; index < result->frames; ++index) {
    const size_t start = static_cast<size_t>(index) * kChunkBytes;
    // The last frame can be short: with 1000 sent bytes there are 2 frames and frame 1 covers
    // bytes 640 to 999, 360 bytes.
    const size_t length = std::min<size_t>(kChunkBytes, sent.size() - start);
    if (received.size() >= start + length &&
        std::equal(sent.begin() + start, sent.begin() + start + length, received.begin() + start)) {
      continue;
    }
    // A received file too short to hold the frame counts it as wrong, not missing.
    bool zeros = received.size() >= start + length;
    for (size_t i = start; zeros && i < start + length; ++i) zeros = received[i] == 0;
    // A frame that differs and is all zeros counts as missing (the receiver left a gap); any other
    // difference counts as wrong.
    ++(zeros ? result->frames_missing : result->frames_wrong);
  }
}

// Writes lines and an in-place progress bar to an optional stream, flushing each write so progress
// shows at once; a null stream makes every call do nothing.
class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out) {}
  void Line(const std::string& text) {
    if (out_ == nullptr) return;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
  // Redraws the bar in place; only when it changed, so a log stays short.
  void Bar(const std::string& bar) {
    if (out_ == nullptr || bar == last_bar_) return;
    // The carriage return moves back to the line start so each bar overwrites the previous one.
    std::fprintf(out_, "\r  %s", bar.c_str());
    std::fflush(out_);
    last_bar_ = bar;
  }
  void EndBar() {
    // Ends the bar's line only if a bar was drawn, so a run without a bar adds no blank line.
    if (out_ != nullptr && !last_bar_.empty()) std::fprintf(out_, "\n");
  }

 private:
  std::FILE* out_;
  std::string last_bar_;
};

// The words both hosts get besides their own: the resend attempts and the
// client options.
std::vector<std::string> SharedHostArguments(const DemoOptions& options) {
  std::vector<std::string> words{"--resend-attempts", std::to_string(options.resend_attempts)};
  for (const auto& option : options.client_options) {
    words.push_back("--option");
    // Each option pair becomes one word, e.g. {3, 1} gives "--option 3=1".
    words.push_back(std::to_string(option.first) + "=" + std::to_string(option.second));
  }
  return words;
}

// Takes the first list by value and returns it with the second appended, so calls can nest as in
// StreamThroughServer.
std::vector<std::string> Joined(std::vector<std::string> words,
                                const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// Reads the lines "I T ..." of a host's --times file: T by I, and the third
// number (0 when missing) by I. Lines that do not parse are skipped.
void ReadTimes(const fs::path& path, uint32_t frames, std::vector<int64_t>* at_us,
               std::vector<bool>* flags) {
  // -1 marks a frame with no time, which RunDemo reads as a frame that never came; flags start
  // false.
  at_us->assign(frames, -1);
  if (flags != nullptr) flags->assign(frames, false);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    unsigned long long index = 0;
    long long at = 0;
    int flag = 0;
    // Lines with an index past the tune's frames are skipped; a later line for the same index
    // overwrites an earlier one.
    if (!(words >> index >> at) || index >= frames) continue;
    (*at_us)[index] = at;
    // The flag is set only when a third number parses; otherwise it stays false.
    if (flags != nullptr && (words >> flag)) (*flags)[index] = flag != 0;
  }
}

// Starts the hosts and waits for them, drawing the progress bar. Fills the
// result's error when something does not work out.
void StreamThroughServer(const DemoOptions& options, const Hosts& hosts,
                         const ReferenceServer& server, Printer& print, DemoResult* result) {
  const std::string port = std::to_string(server.port());
  const fs::path receiver_log = options.folder / "voice_receiver.log";
  const fs::path sender_log = options.folder / "voice_sender.log";

  ChildProcess receiver;
  ChildProcess sender;
  std::string error;
  // Nominal stream length, e.g. 500 frames at 20 ms give 10000 ms; widened to 64 bits before
  // multiplying.
  const uint64_t stream_ms = static_cast<uint64_t>(result->frames) * options.interval_ms;
  std::vector<std::string> receiver_times;
  std::vector<std::string> sender_times;
  // Times files are passed only when requested, so by default the Joined lists stay as they are.
  if (options.frame_times) {
    receiver_times = {"--times", (options.folder / "received_times.txt").string()};
    sender_times = {"--times", (options.folder / "sent_times.txt").string()};
  }
  if (!receiver.Start(
          hosts.receiver,
          Joined(
              Joined({"--port", port, "--uid", std::to_string(kReceiverUid), "--token",
                      Hex(kReceiverToken), "--out", result->received_file.string(), "--timeout-s",
                      std::to_string(ReceiverTimeoutSeconds(result->frames, options.interval_ms))},
                     SharedHostArguments(options)),
              receiver_times),
          receiver_log, &error)) {
    result->error = error;
    return;
  }
  // The receiver must be connected before anything is relayed to it.
  const auto connect_deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  int exit_code = 0;
  // Polls the server every 10 ms, the wait on the receiver serving as the sleep; an early receiver
  // exit also ends the wait.
  while (!StatsOfUser(server, kReceiverUid).connected) {
    if (receiver.Wait(10, &exit_code) || Clock::now() > connect_deadline) {
      result->error = "voice_receiver did not connect";
      result->receiver_output = ReadText(receiver_log);
      return;
    }
  }
  // The sender starts only after the receiver is connected, so the first frames have somewhere to
  // go.
  if (!sender.Start(hosts.sender,
                    Joined(Joined({"--port", port, "--uid", std::to_string(kSenderUid), "--token",
                                   Hex(kSenderToken), "--file", result->sent_file.string(),
                                   "--interval-ms", std::to_string(options.interval_ms)},
                                  SharedHostArguments(options)),
                           sender_times),
                    sender_log, &error)) {
    result->error = error;
    return;
  }

  // Allows the stream's length plus slack, e.g. 10000 ms of stream gives a 70 s deadline.
  const auto deadline = Clock::now() + std::chrono::milliseconds(stream_ms + kSlackMs);
  // The bar counts the frames the server has passed on to the receiver (the
  // end marks after the last frame are capped away).
  auto draw = [&] {
    if (!options.progress_bar) return;
    const uint64_t relayed = StatsOfUser(server, kReceiverUid).data_sent;
    print.Bar(ProgressBar(relayed, result->frames, kProgressWidth, "frames through the server"));
  };
  int receiver_code = -1;
  for (;;) {
    draw();
    // Each pass waits up to 100 ms for the receiver, which paces the redraws.
    if (receiver.Wait(100, &receiver_code)) break;
    if (Clock::now() > deadline) {
      result->error = "voice_receiver did not finish in time";
      break;
    }
  }
  // One last draw after the loop so the bar shows the final count before its line is ended.
  draw();
  print.EndBar();
  int sender_code = -1;
  // The sender gets up to the full slack again to end; the first error recorded is the one kept.
  if (!sender.Wait(kSlackMs, &sender_code) && result->error.empty()) {
    result->error = "voice_sender did not finish in time";
  }
  // Both are killed whether or not they ended, so no host outlives the run, and only then are
  // their logs read.
  receiver.Kill();
  sender.Kill();
  result->receiver_output = ReadText(receiver_log);
  result->sender_output = ReadText(sender_log);
  if (result->error.empty() && sender_code != 0) {
    result->error = "voice_sender failed (exit code " + std::to_string(sender_code) + ")";
  }
  // The receiver's exit code 1 only says that frames are missing.
  if (result->error.empty() && receiver_code != 0 && receiver_code != 1) {
    result->error = "voice_receiver failed (exit code " + std::to_string(receiver_code) + ")";
  }
}

// Serves while the hosts stream, then takes the server's counts.
void RunServerAndHosts(const DemoOptions& options, const Hosts& hosts, ReferenceServer& server,
                       Printer& print, DemoResult* result) {
  // Stop flag shared with the serving thread; server.Run returns when it is set.
  std::atomic<bool> stop{false};
  bool served = true;
  // served is written only by the thread and read only after join, so the read sees its final
  // value.
  std::thread serving([&] { served = server.Run(stop); });
  StreamThroughServer(options, hosts, server, print, result);
  stop.store(true);
  // Joined before any counts are read, so the server no longer changes them.
  serving.join();
  if (!served && result->error.empty()) result->error = "the server's socket kept failing";

  // Toward the server every frame goes twice, so a frame is lost when
  // both copies are: the server then finds its number missing. Toward the
  // receiver each goes once, and the server knows which the network lost
  // and which of those it resent, on request, through the network.
  const ClientStats from_sender = StatsOfUser(server, kSenderUid);
  const ClientStats to_receiver = StatsOfUser(server, kReceiverUid);
  result->lost_to_server = from_sender.missing;
  result->lost_to_receiver = to_receiver.data_lost_to;
  result->recovered = from_sender.recovered + to_receiver.data_lost_resent;
  result->recovered_later = from_sender.recovered_later;
  // Each request is sent as a pair of datagrams, hence twice the sum of first and repeated
  // requests.
  result->request_datagrams = 2 * (from_sender.resend_requests_sent + from_sender.re_requests_sent);
  result->toward_server = server.inbound_link();
  result->toward_clients = server.outbound_link();
  result->server_report = server.Report();
}

}  // namespace

DemoResult RunDemo(const DemoOptions& options) {
  DemoResult result;
  Printer print(options.out);
  // Start time of the run, later given to DescribeLogFiles.
  const fs::file_time_type started = fs::file_time_type::clock::now();
  const Hosts hosts{options.hosts_folder / ("voice_sender" QVNT_EXE_SUFFIX),
                    options.hosts_folder / ("voice_receiver" QVNT_EXE_SUFFIX)};
  std::error_code ignored;
  fs::create_directories(options.folder, ignored);
  result.sent_file = options.folder / "sent.wav";
  result.received_file = options.folder / "received.wav";
  // Earlier outputs are removed so a failed run cannot read a previous run's received file or
  // times.
  fs::remove(result.received_file, ignored);
  fs::remove(options.folder / "sent_times.txt", ignored);
  fs::remove(options.folder / "received_times.txt", ignored);

  const std::vector<uint8_t> tune = MakeDemoTune(options.seconds);
  // Frames round up to whole 640-byte chunks: 160000 bytes give 250 frames, 1000 bytes give 2.
  result.frames = static_cast<uint32_t>((tune.size() + kChunkBytes - 1) / kChunkBytes);
  if (!WriteBytes(result.sent_file, tune)) {
    result.error = "cannot write " + result.sent_file.string();
    return result;
  }

  ServerOptions server_options;
  // Port 0 is given here; the port actually used is read from server.port() after Open, both for
  // the printed commands and for the hosts.
  server_options.port = 0;
  server_options.mode = ServerMode::kRelay;
  // Each uid is paired with its own token, the same values the hosts get through --token.
  server_options.tokens[kSenderUid] = kSenderToken;
  server_options.tokens[kReceiverUid] = kReceiverToken;
  server_options.link = options.link;
  server_options.seed = options.seed;
  server_options.quiet = true;
  server_options.resend_attempts = options.resend_attempts;
  server_options.extra_copy_distance = options.server_extra_copy_distance;

  // The socket library is started before the server exists and shut down only after the server's
  // block ends, so the server is destroyed while sockets still work.
  if (!qvplatform::InitSocketLibrary()) {
    result.error = "the socket library did not start";
    return result;
  }
  {
    ReferenceServer server(server_options);
    std::string error;
    if (!server.Open(&error)) {
      result.error = error;
    } else if (!options.report) {
      RunServerAndHosts(options, hosts, server, print, &result);
    } else {
      const LinkConditions& link = options.link;
      const std::string port = std::to_string(server.port());
      print.Line("Streaming " + result.sent_file.string() + " (" + std::to_string(tune.size()) +
                 " bytes, " + Seconds(options.seconds) + " s of sound) as " +
                 std::to_string(result.frames) + " voice frames, one every " +
                 std::to_string(options.interval_ms) + " ms,");
      print.Line("through the reference server in relay mode on 127.0.0.1:" + port +
                 " over a bad network: " + LinkSummary(link, options.seed) + ".");
      print.Line("The same by hand, in three terminals:");
      // The resend count is printed only when it differs from 1.
      std::string attempts = options.resend_attempts == 1
                                 ? std::string()
                                 : " --resend-attempts " + std::to_string(options.resend_attempts);
      // Copied before the client options are added, so the server command gets the resend count
      // and extra copy distance but no --option words, while both host commands get the options.
      std::string server_extra = attempts;
      if (options.server_extra_copy_distance != 0) {
        server_extra +=
            " --extra-copy-distance " + std::to_string(options.server_extra_copy_distance);
      }
      for (const auto& option : options.client_options) {
        attempts +=
            " --option " + std::to_string(option.first) + "=" + std::to_string(option.second);
      }
      print.Line("  " + CommandWord(options.hosts_folder / ("qvnt_server" QVNT_EXE_SUFFIX)) +
                 " --mode relay" + LinkArguments(link, options.seed) + " --token " +
                 std::to_string(kSenderUid) + "=" + Hex(kSenderToken) + " --token " +
                 std::to_string(kReceiverUid) + "=" + Hex(kReceiverToken) + server_extra);
      print.Line("  " + CommandWord(hosts.receiver) + " --token " + Hex(kReceiverToken) +
                 " --out " + CommandWord(result.received_file) + attempts);
      print.Line("  " + CommandWord(hosts.sender) + " --token " + Hex(kSenderToken) + " --file " +
                 CommandWord(result.sent_file) + attempts);
      if (options.progress_bar) print.Line("");
      RunServerAndHosts(options, hosts, server, print, &result);
    }
  }
  qvplatform::ShutdownSocketLibrary();
  // On any error the hosts' outputs are not parsed and the files are not compared; ran stays
  // false.
  if (!result.error.empty()) return result;

  result.frames_sent = static_cast<uint32_t>(ValueOf(result.sender_output, "frames sent"));
  result.frames_received =
      static_cast<uint32_t>(ValueOf(result.receiver_output, "frames received"));
  result.handed_over_late =
      static_cast<uint32_t>(ValueOf(result.receiver_output, "handed over late"));
  result.dropped_too_late =
      static_cast<uint32_t>(ValueOf(result.receiver_output, "dropped as too late"));
  result.recovered_later += ValueOf(result.receiver_output, "recovered after asking again");
  // Capped at recovered so the table's "recovered - recovered_later" cannot go below zero in
  // unsigned arithmetic.
  if (result.recovered_later > result.recovered) result.recovered_later = result.recovered;
  result.unrecovered = result.frames - result.frames_received;
  // Each request goes out as a pair, but an early one (a guess) alone.
  result.request_datagrams += 2 * (ValueOf(result.receiver_output, "numbers asked for") +
                                   ValueOf(result.receiver_output, "numbers asked for again")) -
                              ValueOf(result.receiver_output, "numbers asked for early");
  result.duplicates_handed_over =
      static_cast<uint32_t>(ValueOf(result.receiver_output, "duplicates ignored"));
  CompareFiles(tune, ReadBytes(result.received_file), &result);
  if (options.frame_times) {
    std::vector<int64_t> sent_us;
    std::vector<int64_t> handed_over_us;
    // The sender's times need no flags, so null is passed and only send times are read.
    ReadTimes(options.folder / "sent_times.txt", result.frames, &sent_us, nullptr);
    ReadTimes(options.folder / "received_times.txt", result.frames, &handed_over_us,
              &result.came_hard_way);
    result.latency_ms.assign(result.frames, -1.0);
    for (uint32_t index = 0; index < result.frames; ++index) {
      if (sent_us[index] < 0 || handed_over_us[index] < 0) continue;
      // E.g. sent at 1000000 µs and handed over at 1045000 µs gives 45 ms; a negative difference
      // is clamped to 0.
      result.latency_ms[index] = std::max<double>(
          0.0, static_cast<double>(handed_over_us[index] - sent_us[index]) / 1000.0);
    }
  }
  result.ran = true;
  const fs::path server_log = options.folder / "qvnt_server.log";
  // The server's report is saved whether or not a report is printed, so the log is there for a
  // silent caller too.
  WriteBytes(server_log,
             std::vector<uint8_t>(result.server_report.begin(), result.server_report.end()));
  if (!options.report) return result;

  print.Line(FormatDemoTable(result));
  print.Line("  files: " + result.sent_file.string() + " and " + result.received_file.string());
  print.Line("  what each program saw: " + (options.folder / "voice_sender.log").string() + ", " +
             (options.folder / "voice_receiver.log").string() + ", " + server_log.string());
  print.Line("  " + DescribeLogFiles(options.hosts_folder, started));
  return result;
}

uint32_t ReceiverTimeoutSeconds(uint32_t frames, uint32_t interval_ms) {
  // Half the demo's own slack, so that the receiver gives up before the demo
  // stops waiting for it.
  const uint64_t stream_ms = static_cast<uint64_t>(frames) * interval_ms;
  // Rounds up to whole seconds: 500 frames at 20 ms give (10000 + 30000 + 999) / 1000 = 40 s.
  return static_cast<uint32_t>((stream_ms + kSlackMs / 2 + 999) / 1000);
}

std::string FormatDemoTable(const DemoResult& r) {
  char line[512];
  std::string table;
  auto add = [&](const char* name, const std::string& value, const std::string& note) {
    // Name padded to 36 columns and value right-aligned in 6; text longer than the 512-byte buffer
    // is cut off.
    std::snprintf(line, sizeof(line), "  %-36s %6s   %s", name, value.c_str(), note.c_str());
    std::string text = line;
    // Drops the trailing padding left when the note is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    table += text + "\n";
  };
  auto row = [&](const char* name, uint64_t value, const std::string& note) {
    add(name, std::to_string(value), note);
  };
  table += "\n";
  row("frames sent", r.frames_sent, "");
  // The total over both hops, with the split shown in the note.
  row("lost on the link", r.lost_to_server + r.lost_to_receiver,
      "(" + std::to_string(r.lost_to_server) + " on the way to the server, " +
          std::to_string(r.lost_to_receiver) + " on the way to the receiver)");
  row("recovered by resend", r.recovered,
      "(asked for again and received: " + std::to_string(r.recovered - r.recovered_later) +
          " by a first request, " + std::to_string(r.recovered_later) + " by later ones)");
  row("handed over late", r.handed_over_late, "(came after a later frame; put back in place)");
  // The note appears only when frames are unrecovered, and names late drops only when there were
  // any.
  row("unrecovered", r.unrecovered,
      r.unrecovered == 0
          ? std::string()
          : "(left silent" +
                (r.dropped_too_late != 0 ? "; " + std::to_string(r.dropped_too_late) +
                                               " came too late for the client's window"
                                         : std::string()) +
                ")");
  // The warning appears only when some frame held bytes that were neither the sent ones nor zeros.
  add("received file equals the sent one", r.files_equal ? "yes" : "no",
      r.frames_wrong != 0 ? "(SOME FRAMES HOLD WRONG BYTES)" : "");
  // Closing summary from the link's own counts: datagrams lost out of those offered in each
  // direction.
  std::snprintf(line, sizeof(line),
                "\n  The simulated network lost %llu of %llu datagrams toward the server and "
                "%llu of %llu toward\n  the hosts; the sender's second copy of every frame "
                "made up for most losses on the way in.\n",
                static_cast<unsigned long long>(r.toward_server.lost),
                static_cast<unsigned long long>(r.toward_server.offered),
                static_cast<unsigned long long>(r.toward_clients.lost),
                static_cast<unsigned long long>(r.toward_clients.offered));
  table += line;
  return table;
}

}  // namespace qvtools
