// The demo end to end at a small size: the reference server in-process and
// the two voice hosts as processes of their own, on 127.0.0.1. Also the
// programs themselves: qvnt_server as a process, and the hosts' command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/QVNetTrans.h"
#include "platform/udp_socket.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wire.h"
#include "tools/common/child_process.h"
#include "tools/common/command_line.h"
#include "tools/qvnt_demo/demo_run.h"
#include "tools/qvnt_demo/demo_voice.h"
#include "tools/qvnt_demo/progress_bar.h"
#include "util/byte_order.h"
#include "util/paths.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// The test program lives beside the other programs of the build.
fs::path Program(const char* name) {
  return fs::path(qvutil::GetProcessFolder()) / (std::string(name) + QVNT_EXE_SUFFIX);
}

// Text mode: a Windows program's standard output ends its lines in CR LF.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts qvnt_server with `args` and returns the port its first line names,
// or 0 when none comes.
uint16_t StartServer(qvtools::ChildProcess* server, const fs::path& output,
                     const std::vector<std::string>& args) {
  std::string error;
  if (!server->Start(Program("qvnt_server"), args, output, &error)) {
    ADD_FAILURE() << error;
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadText(output);
    const size_t at = text.find("listening on 127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      return static_cast<uint16_t>(std::stoul(text.substr(at + 23)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A UDP socket bound to a free port of 127.0.0.1 (in *port, host order), or
// kInvalidSocket.
qvplatform::SocketHandle OpenLoopbackSocket(unsigned* port) {
  qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  qvplatform::Ipv4Endpoint local;
  local.address_be = qvplatform::LoopbackAddress();
  qvplatform::Ipv4Endpoint bound;
  if (socket == qvplatform::kInvalidSocket || !qvplatform::Bind(socket, local) ||
      !qvplatform::GetLocalEndpoint(socket, &bound)) {
    qvplatform::CloseSocket(socket);
    return qvplatform::kInvalidSocket;
  }
  const uint8_t* port_bytes = reinterpret_cast<const uint8_t*>(&bound.port_be);
  *port = (port_bytes[0] << 8) | port_bytes[1];
  return socket;
}

qvtools::DemoOptions SmallDemo(const TempFolder& folder) {
  qvtools::DemoOptions options;
  options.seconds = 2.0;
  options.interval_ms = 5;
  options.folder = fs::path(folder.path()) / "run";
  options.hosts_folder = fs::path(qvutil::GetProcessFolder());
  options.progress_bar = false;
  return options;
}

void ExpectConsistent(const qvtools::DemoResult& result) {
  EXPECT_EQ(result.frames, 101u);  // 64000 sound bytes and the 44-byte header
  EXPECT_EQ(result.frames_sent, result.frames);
  EXPECT_EQ(result.unrecovered, result.frames - result.frames_received);
  // A frame that came is intact; one that did not is left as zeros.
  EXPECT_EQ(result.frames_wrong, 0u);
  EXPECT_EQ(result.frames_missing, result.unrecovered);
  EXPECT_EQ(result.files_equal, result.unrecovered == 0);
  EXPECT_TRUE(fs::exists(result.sent_file));
  EXPECT_EQ(fs::file_size(result.received_file), fs::file_size(result.sent_file));
}

TEST(DemoTest, APerfectLinkDeliversTheFileUnchanged) {
  TempFolder folder;
  qvtools::DemoOptions options = SmallDemo(folder);
  options.link = qvtools::LinkConditions();
  const qvtools::DemoResult result = qvtools::RunDemo(options);
  ASSERT_TRUE(result.ran) << result.error << "\n"
                          << result.sender_output << "\n"
                          << result.receiver_output;
  ExpectConsistent(result);
  EXPECT_TRUE(result.files_equal);
  EXPECT_EQ(result.lost_to_server + result.lost_to_receiver + result.recovered, 0u);
  EXPECT_EQ(result.toward_server.lost + result.toward_clients.lost, 0u);
  EXPECT_EQ(result.handed_over_late, 0u);
}

TEST(DemoTest, ALossyReorderingLinkIsReportedConsistently) {
  TempFolder folder;
  qvtools::DemoOptions options = SmallDemo(folder);
  options.link.loss = 0.1;
  options.link.reorder = 0.05;
  options.seed = 11;
  const qvtools::DemoResult result = qvtools::RunDemo(options);
  ASSERT_TRUE(result.ran) << result.error << "\n"
                          << result.sender_output << "\n"
                          << result.receiver_output;
  ExpectConsistent(result);
  EXPECT_GT(result.toward_server.lost, 0u);
  EXPECT_GT(result.toward_clients.lost, 0u);
  EXPECT_GT(result.lost_to_receiver, 0u);
  EXPECT_LE(result.recovered, result.lost_to_server + result.lost_to_receiver);
  // Whatever was not recovered is missing, bounded by what was lost (the
  // sender's end marks travel as data too).
  EXPECT_LE(result.unrecovered, result.lost_to_server + result.lost_to_receiver);

  const std::string table = qvtools::FormatDemoTable(result);
  for (const char* row : {"frames sent", "lost on the link", "recovered by resend",
                          "handed over late", "unrecovered", "received file equals the sent one"}) {
    EXPECT_NE(table.find(row), std::string::npos) << row;
  }
  EXPECT_NE(result.server_report.find("signatures checked"), std::string::npos);
  EXPECT_NE(result.server_report.find("bad signature"), std::string::npos);
}

// With --times the hosts give each frame's latency: at least the two legs'
// delay. Extra copies from the server reach the host as duplicates unless the
// client drops them.
TEST(DemoTest, FrameTimesAndDuplicatesWithAndWithoutDropping) {
  struct Case {
    uint32_t drop_duplicates;
    bool expect_duplicates;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE("drop duplicates " + std::to_string(c.drop_duplicates));
    TempFolder folder;
    qvtools::DemoOptions options = SmallDemo(folder);
    options.link = qvtools::LinkConditions();
    options.link.delay_ms = 30;  // each way
    options.frame_times = true;
    options.report = false;
    options.server_extra_copy_distance = 3;
    options.client_options = {{QVNT_OPTION_DROP_DUPLICATES, c.drop_duplicates}};
    const qvtools::DemoResult result = qvtools::RunDemo(options);
    ASSERT_TRUE(result.ran) << result.error << "\n"
                            << result.sender_output << "\n"
                            << result.receiver_output;
    ExpectConsistent(result);
    EXPECT_TRUE(result.files_equal);
    ASSERT_EQ(result.latency_ms.size(), result.frames);
    ASSERT_EQ(result.came_hard_way.size(), result.frames);
    for (uint32_t index = 0; index < result.frames; ++index) {
      EXPECT_GE(result.latency_ms[index], 59.0) << index;
      EXPECT_LT(result.latency_ms[index], 30000.0) << index;
      EXPECT_FALSE(result.came_hard_way[index]) << index;
    }
    // Nothing was lost, so nothing was asked for.
    EXPECT_EQ(result.request_datagrams, 0u);
    if (c.expect_duplicates) {
      EXPECT_GT(result.duplicates_handed_over, result.frames / 2);
    } else {
      EXPECT_EQ(result.duplicates_handed_over, 0u);
    }
  }
}

TEST(DemoVoiceTest, MedianAndShareNotPlayable) {
  struct Case {
    std::vector<double> latency_ms;
    double median;
    double deadline;
    double not_playable_percent;
  };
  const Case cases[] = {
      {{}, 0.0, 10.0, 0.0},
      {{5.0}, 5.0, 4.0, 100.0},
      {{30.0, 10.0, 20.0}, 20.0, 20.0, 100.0 / 3},
      {{40.0, 10.0, 20.0, 30.0}, 25.0, 100.0, 0.0},
      // A frame that never came counts as not playable, not in the median.
      {{-1.0, 10.0, 20.0, -1.0}, 15.0, 15.0, 75.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(qvtools::MedianMs(c.latency_ms), c.median);
    EXPECT_DOUBLE_EQ(qvtools::NotPlayablePercent(c.latency_ms, c.deadline), c.not_playable_percent);
  }
}

// The hosts' own output files are in the run folder, and a missing host is
// reported, not hung on.
TEST(DemoTest, AMissingHostIsReported) {
  TempFolder folder;
  qvtools::DemoOptions options = SmallDemo(folder);
  options.hosts_folder = fs::path(folder.path()) / "nowhere";
  const qvtools::DemoResult result = qvtools::RunDemo(options);
  EXPECT_FALSE(result.ran);
  EXPECT_NE(result.error.find("voice_receiver"), std::string::npos) << result.error;
}

// The receiver is told the stream's length: a 200-second demo is received
// whole, not cut off by the receiver's own default of 120 seconds.
TEST(DemoTest, TheReceiverWaitsForTheWholeStream) {
  const uint32_t frames = 200 * 50;  // 200 s at one frame every 20 ms
  EXPECT_GT(qvtools::ReceiverTimeoutSeconds(frames, 20), 200u);
  EXPECT_LT(qvtools::ReceiverTimeoutSeconds(frames, 20), 200u + 60u);
  EXPECT_GE(qvtools::ReceiverTimeoutSeconds(1, 5), 1u);
}

TEST(ProgressBarTest, FillsInProportion) {
  struct Case {
    uint64_t done, total;
    const char* bar;
  };
  const Case cases[] = {
      {0, 10, "[----------]   0%  0/10 frames"},
      {5, 10, "[#####-----]  50%  5/10 frames"},
      {10, 10, "[##########] 100%  10/10 frames"},
      {15, 10, "[##########] 100%  10/10 frames"},  // capped
      {1, 3, "[###-------]  33%  1/3 frames"},
      {0, 0, "[----------]   0%  0/0 frames"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvtools::ProgressBar(c.done, c.total, 10, "frames"), c.bar);
  }
}

TEST(ServerProgramTest, PrintsItsPortServesAndReportsAtTheEnd) {
  ASSERT_TRUE(qvplatform::InitSocketLibrary());
  TempFolder folder;
  const fs::path output = fs::path(folder.path()) / "server.txt";
  qvtools::ChildProcess server;
  const uint16_t port =
      StartServer(&server, output, {"--port", "0", "--duration", "3", "--token", "77=0x1234"});
  ASSERT_NE(port, 0);

  // A connect request signed with the user's token is answered.
  const qvplatform::SocketHandle socket = qvplatform::OpenUdpSocket();
  qvplatform::Ipv4Endpoint to;
  to.address_be = qvplatform::LoopbackAddress();
  const uint8_t port_bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  std::memcpy(&to.port_be, port_bytes, 2);
  Bytes request(18, 0);
  request[0] = 234;
  qvutil::StoreLE64(&request[10], 77);
  const std::array<uint8_t, 4> signature = ExpectedSignature(request, 0x1234);
  std::copy(signature.begin(), signature.end(), request.begin() + 6);
  ASSERT_EQ(qvplatform::SendTo(socket, to, request.data(), 18), 18);
  bool readable = false;
  ASSERT_EQ(qvplatform::WaitReadable(socket, 5000, &readable), 1);
  uint8_t answer[64];
  const qvplatform::ReceiveResult result = qvplatform::ReceiveFrom(socket, answer, sizeof(answer));
  ASSERT_EQ(result.status, qvplatform::ReceiveStatus::kOk);
  EXPECT_EQ(result.length, 18);
  EXPECT_EQ(answer[0], 235);
  qvplatform::CloseSocket(socket);

  int exit_code = -1;
  ASSERT_TRUE(server.Wait(30000, &exit_code));
  EXPECT_EQ(exit_code, 0);
  const std::string text = ReadText(output);
  EXPECT_NE(text.find("connected as user 77 (signatures checked)"), std::string::npos) << text;
  EXPECT_NE(text.find("stopped"), std::string::npos) << text;
  EXPECT_NE(text.find("user 77, signatures checked"), std::string::npos) << text;
  EXPECT_NE(text.find("received 1: 1 connect"), std::string::npos) << text;
  qvplatform::ShutdownSocketLibrary();
}

// Help is exit code 0, anything not understood exit code 2, for the server,
// the hosts and the demo alike.
TEST(ProgramCommandLineTest, HelpAndBadArguments) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int exit_code;
    const char* printed;
  };
  const Case cases[] = {
      {"qvnt_server", {"--help"}, 0, "Pointing a host at it"},
      {"qvnt_server", {"--mode", "mirror"}, 2, "bad value for --mode"},
      {"qvnt_server", {"--loss"}, 2, "missing value after --loss"},
      {"qvnt_server", {"--bogus"}, 2, "unknown option --bogus"},
      {"qvnt_server", {"--mode=mirror"}, 2, "bad value for --mode: mirror"},
      {"qvnt_server", {"--quiet=yes"}, 2, "--quiet takes no value"},
      {"qvnt_server", {"relay"}, 2, "unexpected word 'relay'"},
      {"qvnt_server", {"--token", "1001"}, 2, "UID=TOKEN"},
      {"qvnt_demo", {"--help"}, 0, "usage: qvnt_demo"},
      {"qvnt_demo", {"--seconds", "0"}, 2, "bad value for --seconds"},
      {"qvnt_demo", {"--loss", "2"}, 2, "bad value for --loss"},
      {"qvnt_demo", {"--bogus"}, 2, "unknown option --bogus"},
      {"example_host", {"--help"}, 0, "usage: example_host"},
      {"example_host",
       {"--port", "99999"},
       2,
       "bad value for --port: 99999 (expected --port N, 1..65535)"},
      {"example_host", {"--token", "xyz"}, 2, "bad value for --token: xyz"},
      {"example_host", {"--frames"}, 2, "missing value after --frames"},
      {"voice_sender", {"--help"}, 0, "usage: voice_sender"},
      {"voice_sender", {"--port", "47000"}, 2, "missing --file FILE"},
      {"voice_sender", {"--file", "x", "--server", "localhost"}, 2, "bad value for --server"},
      {"voice_sender", {"--file", "/nonexistent/x.wav"}, 1, "cannot open /nonexistent/x.wav"},
      {"voice_sender", {"--file", "x", "--option", "5"}, 2, "bad value for --option: 5"},
      {"voice_sender", {"--file", "x", "--option", "=3"}, 2, "bad value for --option: =3"},
      {"voice_receiver", {"--help"}, 0, "usage: voice_receiver"},
      {"voice_receiver", {"--token"}, 2, "missing value after --token"},
      {"voice_receiver", {"--out", "x", "--idle-ms", "0"}, 2, "bad value for --idle-ms"},
      // An option the library refuses ends the host before it connects; the
      // ones before it were taken.
      {"voice_sender",
       {"--file", Program("voice_sender").string(), "--port", "1", "--option", "6=1", "--option",
        "999=1"},
       1,
       "the library refuses --option 999=1"},
      // The file is tried before anything is received, with the system's reason.
      {"voice_receiver",
       {"--out", "/nonexistent/r.wav", "--port", "1"},
       1,
       "cannot write /nonexistent/r.wav: "},
  };
  TempFolder folder;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
    // A file of its own for each run, read once after the run has ended.
    const fs::path output = fs::path(folder.path()) / ("out" + std::to_string(index++) + ".txt");
    qvtools::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(Program(c.program), c.args, output, &error)) << error;
    int exit_code = -1;
    ASSERT_TRUE(child.Wait(30000, &exit_code));
    const std::string printed = ReadText(output);
    EXPECT_EQ(exit_code, c.exit_code) << printed;
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

const char* const kPrograms[] = {"qvnt_server",  "qvnt_demo",    "qvnt_log",    "qvnt_check",
                                  "example_host", "voice_sender", "voice_receiver"};

// What a program prints for `args`, and its exit code.
std::string Printed(const char* program, const std::vector<std::string>& args, int* exit_code) {
  TempFolder folder;
  const fs::path output = fs::path(folder.path()) / "out.txt";
  qvtools::ChildProcess child;
  std::string error;
  if (!child.Start(Program(program), args, output, &error)) return "not started: " + error;
  *exit_code = -1;
  if (!child.Wait(30000, exit_code)) return "did not end";
  return ReadText(output);
}

TEST(ProgramCommandLineTest, EveryProgramTellsItsVersion) {
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    int exit_code = -1;
    EXPECT_EQ(Printed(program, {"--version"}, &exit_code),
              std::string(program) + " " + qvcli::Version() + "\n");
    EXPECT_EQ(exit_code, 0);
  }
}

// One form of help for every program: a usage line naming the program and
// each option with the form of its value, what it does, the options one a
// line, and the exit codes last.
TEST(ProgramCommandLineTest, EveryProgramsHelpHasOneForm) {
  const std::regex option("\\[?-{1,2}[a-z-]+( [A-Za-z0-9.|=:,]+)?\\]?(\\.\\.\\.)?|\\[PATH\\]");
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    int exit_code = -1;
    std::string help = Printed(program, {"--help"}, &exit_code);
    help.erase(std::remove(help.begin(), help.end(), '\r'), help.end());  // Windows' text mode
    EXPECT_EQ(exit_code, 0);
    const std::string head = std::string("usage: ") + program + " ";
    ASSERT_EQ(help.compare(0, head.size(), head), 0) << help;
    const size_t synopsis_end = help.find("\n\n");
    ASSERT_NE(synopsis_end, std::string::npos) << help;
    const std::string synopsis =
        std::regex_replace(help.substr(head.size(), synopsis_end - head.size()), option, "");
    EXPECT_EQ(synopsis.find_first_not_of(" \n"), std::string::npos) << "not options: " << synopsis;
    EXPECT_NE(help[synopsis_end + 2], ' ') << "a description follows the usage";
    const size_t options = help.find("\n\nOptions:\n  -");
    EXPECT_NE(options, std::string::npos) << help;
    EXPECT_NE(help.find("--help ", options), std::string::npos) << help;
    const size_t exit_codes = help.rfind("\n\nExit codes: 0 ");
    ASSERT_NE(exit_codes, std::string::npos) << help;
    EXPECT_GT(exit_codes, options);
    // The paragraph as one line ends with the usage exit code.
    const std::string codes =
        std::regex_replace(help.substr(exit_codes + 2), std::regex("\\s+"), " ");
    // (a program may give code 2 one more reason, as qvnt_check does when no server answers)
    EXPECT_TRUE(std::regex_search(
        codes, std::regex(", 2 ([^,]* or )?a command line it did not understand\\. $")))
        << codes;
  }
}

// Run with its output in a file: the commands to run by hand name each
// program by its full path, and no progress bar redraws itself there.
TEST(ProgramCommandLineTest, TheDemoPrintsFullPathsAndNoBarIntoAFile) {
  TempFolder folder;
  const fs::path run = fs::path(folder.path()) / "run";
  int exit_code = -1;
  const std::string printed = Printed(
      "qvnt_demo", {"--seconds=0.2", "--interval-ms", "5", "--loss", "0", "--folder", run.string()},
      &exit_code);
  EXPECT_EQ(exit_code, 0) << printed;
  EXPECT_EQ(printed.find('\r'), std::string::npos) << printed;
  for (const char* program : {"qvnt_server", "voice_receiver", "voice_sender"}) {
    EXPECT_NE(printed.find("  " + Program(program).lexically_normal().string() + " --"),
              std::string::npos)
        << program << "\n"
        << printed;
  }
  EXPECT_NE(printed.find((run / "sent.wav").lexically_normal().string()), std::string::npos)
      << printed;
}

// --voice-options streams twice over the lossy link and prints one table with
// both configurations side by side (the figures depend on the network).
TEST(ProgramCommandLineTest, TheDemoComparesTheVoiceOptions) {
  TempFolder folder;
  const fs::path run = fs::path(folder.path()) / "run";
  const fs::path output = fs::path(folder.path()) / "out.txt";
  qvtools::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(Program("qvnt_demo"),
                          {"--voice-options", "--seconds", "1", "--folder", run.string()}, output,
                          &error))
      << error;
  int exit_code = -1;
  ASSERT_TRUE(child.Wait(240000, &exit_code));
  std::string printed = ReadText(output);
  printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
  EXPECT_EQ(exit_code, 0) << printed;
  EXPECT_NE(printed.find("loss 10% in bursts of mean length 4, delay 25 ms and jitter 0..10 ms"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("  1. library defaults: resend attempts 4\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("  2. voice options: resend attempts 4, the server's "
                         "--extra-copy-distance 3 and\n"
                         "     client --option 5=3 (extra copy distance), 6=1 (drop duplicates)"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(std::regex_search(printed, std::regex("\n +library defaults +voice options\n")))
      << printed;
  // Each row of the table holds a figure for each configuration.
  const char* const rows[] = {
      "% not playable by clean median \\+ 40 ms +[0-9.]+ % +[0-9.]+ %",
      "% not playable by clean median \\+ 80 ms +[0-9.]+ % +[0-9.]+ %",
      "% not playable by clean median \\+ 120 ms +[0-9.]+ % +[0-9.]+ %",
      "request datagrams per frame +[0-9]+\\.[0-9]+ +[0-9]+\\.[0-9]+",
      "duplicates handed over +[0-9]+ +[0-9]+",
  };
  for (const char* row : rows) {
    EXPECT_TRUE(std::regex_search(printed, std::regex(std::string("\n  ") + row + "\n")))
        << row << "\n"
        << printed;
  }
  EXPECT_TRUE(std::regex_search(printed, std::regex("The clean median, [0-9.]+ ms"))) << printed;
  for (const char* configuration : {"defaults", "voice-options"}) {
    EXPECT_TRUE(fs::exists(run / configuration / "received.wav")) << configuration;
    EXPECT_GT(fs::file_size(run / configuration / "received_times.txt"), 0u) << configuration;
  }
}

// voice_receiver against a server played by the test: the server's first
// datagram never comes, and the client never asks for it (it has nothing
// before it to see a gap), yet the summary counts it as lost.
TEST(VoiceReceiverTest, CountsALostFirstDatagramAsLost) {
  ASSERT_TRUE(qvplatform::InitSocketLibrary());
  TempFolder folder;
  unsigned port = 0;
  const qvplatform::SocketHandle server = OpenLoopbackSocket(&port);
  ASSERT_NE(server, qvplatform::kInvalidSocket);

  const fs::path output = fs::path(folder.path()) / "receiver.txt";
  const fs::path received = fs::path(folder.path()) / "received.bin";
  qvtools::ChildProcess receiver;
  std::string error;
  ASSERT_TRUE(receiver.Start(Program("voice_receiver"),
                             {"--port", std::to_string(port), "--out", received.string(),
                              "--idle-ms", "3000", "--timeout-s", "30"},
                             output, &error))
      << error;
  // Its connect request, answered as a server does.
  bool readable = false;
  ASSERT_EQ(qvplatform::WaitReadable(server, 20000, &readable), 1);
  uint8_t request[64];
  const qvplatform::ReceiveResult got = qvplatform::ReceiveFrom(server, request, sizeof(request));
  ASSERT_EQ(got.status, qvplatform::ReceiveStatus::kOk);
  ASSERT_EQ(request[0], 234);
  Bytes response(request, request + 18);
  response[0] = 235;
  const std::array<uint8_t, 4> signature = ExpectedSignature(response, 0);
  std::copy(signature.begin(), signature.end(), response.begin() + 6);
  qvplatform::SendTo(server, got.from, response.data(), 18);

  // A stream of two frames of 640 bytes and an end mark, numbered from 1:
  // the datagram numbered 0 was lost.
  constexpr uint32_t kSize = 1280;
  auto payload = [&](uint32_t frame) {
    Bytes bytes(4, 0);
    qvutil::StoreLE32(bytes.data(), kSize);
    if (frame < 2) bytes.resize(4 + 640, static_cast<uint8_t>(frame + 1));
    return bytes;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (uint32_t frame = 0; frame < 3; ++frame) {
    Bytes data =
        MakeData(frame + 1, 1001, frame < 2 ? frame : 2, frame < 2 ? 0x56 : 0x45, payload(frame));
    qvplatform::SendTo(server, got.from, data.data(), static_cast<uint32_t>(data.size()));
  }
  int exit_code = -1;
  ASSERT_TRUE(receiver.Wait(30000, &exit_code));
  const std::string text = ReadText(output);
  EXPECT_EQ(exit_code, 0) << text;
  EXPECT_NE(text.find("frames received: 2"), std::string::npos) << text;
  EXPECT_NE(text.find("lost on the way here: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("recovered by resend: 0"), std::string::npos) << text;
  qvplatform::CloseSocket(server);
  qvplatform::ShutdownSocketLibrary();
}

// example_host against the real server program: every frame comes back
// exactly as sent, on either target.
TEST(ExampleHostTest, EveryFrameComesBackIntact) {
  ASSERT_TRUE(qvplatform::InitSocketLibrary());
  TempFolder folder;
  qvtools::ChildProcess server;
  const uint16_t port = StartServer(&server, fs::path(folder.path()) / "server.txt",
                                    {"--port", "0", "--duration", "60", "--quiet"});
  ASSERT_NE(port, 0);
  const fs::path output = fs::path(folder.path()) / "host.txt";
  qvtools::ChildProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(Program("example_host"),
                         {"--port", std::to_string(port), "--frames", "20", "--token", "0x1234"},
                         output, &error))
      << error;
  int exit_code = -1;
  ASSERT_TRUE(host.Wait(60000, &exit_code));
  const std::string text = ReadText(output);
  EXPECT_EQ(exit_code, 0) << text;
  EXPECT_NE(text.find("frames echoed back:      20 of 20"), std::string::npos) << text;
  EXPECT_NE(text.find("damaged/unknown echoes:  0"), std::string::npos) << text;
  EXPECT_NE(text.find("result: OK"), std::string::npos) << text;
  // Every counter of the header's list, by name.
#define QVNT_TEST_NAME(name) EXPECT_NE(text.find("    " #name " "), std::string::npos) << #name;
  QVNT_STATS_COUNTERS(QVNT_TEST_NAME)
#undef QVNT_TEST_NAME
  server.Kill();
  qvplatform::ShutdownSocketLibrary();
}

// The first hosts the README shows: a C one and a C++ one.
const char* const kFirstHosts[] = {"first_host_c", "first_host_cpp"};

// Each streams its 50 frames through the real server and counts the echoes.
TEST(FirstHostTest, StreamsThroughTheServer) {
  ASSERT_TRUE(qvplatform::InitSocketLibrary());
  TempFolder folder;
  qvtools::ChildProcess server;
  const uint16_t port = StartServer(&server, fs::path(folder.path()) / "server.txt",
                                    {"--port", "0", "--duration", "60", "--quiet"});
  ASSERT_NE(port, 0);
  for (const char* name : kFirstHosts) {
    const fs::path output = fs::path(folder.path()) / (std::string(name) + ".txt");
    qvtools::ChildProcess host;
    std::string error;
    ASSERT_TRUE(host.Start(Program(name), {std::to_string(port)}, output, &error)) << error;
    int exit_code = -1;
    ASSERT_TRUE(host.Wait(60000, &exit_code)) << name;
    const std::string text = ReadText(output);
    EXPECT_EQ(exit_code, 0) << name << ": " << text;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("sent 50 frames, ([0-9]+) came back")))
        << name << ": " << text;
    EXPECT_GT(std::stoi(match[1]), 0) << name;
  }
  server.Kill();
  qvplatform::ShutdownSocketLibrary();
}

// Without a server both say so, name the address, and fail. The port is held
// by a socket that never answers, so no other program can take it meanwhile.
TEST(FirstHostTest, SaysWhenNoServerAnswers) {
  ASSERT_TRUE(qvplatform::InitSocketLibrary());
  unsigned port = 0;
  const qvplatform::SocketHandle silent = OpenLoopbackSocket(&port);
  ASSERT_NE(silent, qvplatform::kInvalidSocket);
  TempFolder folder;
  qvtools::ChildProcess hosts[2];
  for (size_t i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(hosts[i].Start(Program(kFirstHosts[i]), {std::to_string(port)},
                               fs::path(folder.path()) / (std::string(kFirstHosts[i]) + ".txt"),
                               &error))
        << error;
  }
  for (size_t i = 0; i < 2; ++i) {
    int exit_code = -1;
    ASSERT_TRUE(hosts[i].Wait(60000, &exit_code)) << kFirstHosts[i];
    const std::string text =
        ReadText(fs::path(folder.path()) / (std::string(kFirstHosts[i]) + ".txt"));
    EXPECT_EQ(exit_code, 1) << kFirstHosts[i] << ": " << text;
    EXPECT_NE(text.find("no server answers at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << kFirstHosts[i] << ": " << text;
  }
  qvplatform::CloseSocket(silent);
  qvplatform::ShutdownSocketLibrary();
}

// The README's code blocks are the files, word for word, so what a newcomer
// copies is what the tests build and run. The build copies the three files
// beside the test program.
TEST(FirstHostTest, ReadmeShowsTheFilesWordForWord) {
  const fs::path folder = fs::path(qvutil::GetProcessFolder()) / "readme";
  const std::string readme = ReadText(folder / "README.md");
  ASSERT_FALSE(readme.empty());
  for (const char* file : {"first_host.c", "first_host.cpp"}) {
    const std::string link = std::string("](examples/") + file + ")";
    const size_t at = readme.find(link);
    ASSERT_NE(at, std::string::npos) << "the README links no " << file;
    const std::string fence = std::string("```") + (fs::path(file).extension() == ".c" ? "c" : "cpp") + "\n";
    const size_t begin = readme.find(fence, at);
    ASSERT_NE(begin, std::string::npos) << "no code block after the link to " << file;
    const size_t end = readme.find("\n```\n", begin);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(begin + fence.size(), end + 1 - begin - fence.size()),
              ReadText(folder / file))
        << "the README's " << file << " differs from examples/" << file;
  }
}

}  // namespace
}  // namespace qvtest
