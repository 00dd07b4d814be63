// Faults from outside the host, each with a real server process and a real
// host process, and an assertion on what the host observes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/support/wire.h"
#include "tests/system/process.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kHostTimeoutMs = 60000;

class FaultMatrix : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return base_ + name; }

  uint16_t StartEchoServer(const std::vector<std::string>& extra = {}) {
    port_ = StartServer(&server_, extra, File("server.txt"));
    return port_;
  }

  // Starts stream_host (echo) from `program` with `args` after the port and
  // user; returns once it streams.
  bool StartHost(const std::vector<std::string>& args,
                 const std::string& program = ProgramFolder() + "stream_host") {
    std::vector<std::string> all = {"--port", std::to_string(port_), "--uid", "7"};
    all.insert(all.end(), args.begin(), args.end());
    if (!host_.Start(program, all, File("host.txt"))) return false;
    return !WaitForLine(File("host.txt"), "streaming", 20000).empty();
  }

  // Waits for the host's end and returns its report.
  std::map<std::string, std::string> HostReport() {
    int code = -1;
    EXPECT_TRUE(host_.Wait(kHostTimeoutMs, &code)) << "the host still runs";
    const std::string output = ReadText(File("host.txt"));
    EXPECT_EQ(code, 0) << output;
    auto report = ReadPairs(output, "report");
    EXPECT_FALSE(report.empty()) << output;
    const size_t at = output.find("report");
    std::printf("host: %s\n", at == std::string::npos ? "" : output.substr(at).c_str());
    return report;
  }

  TempFolder folder_;
  const std::string base_ = Narrow(folder_.path());
  Process server_;
  Process host_;
  uint16_t port_ = 0;
};

TEST_F(FaultMatrix, ServerStoppedForFiveSecondsThenContinuedLosesNothing) {
  ASSERT_NE(StartEchoServer(), 0);
  ASSERT_TRUE(StartHost({"--frames", "100", "--interval-us", "100000", "--linger-ms", "8000"}));
  std::this_thread::sleep_for(seconds(2));
  ASSERT_TRUE(server_.Signal(SIGSTOP));
  std::this_thread::sleep_for(seconds(5));
  ASSERT_TRUE(server_.Signal(SIGCONT));
  auto report = HostReport();
  EXPECT_EQ(report["missing"], "0");
  EXPECT_EQ(report["corrupt"], "0");
}

TEST_F(FaultMatrix, ServerKilledAndRestartedHostSeesSilenceAndReconnects) {
  ASSERT_NE(StartEchoServer(), 0);
  ASSERT_TRUE(StartHost({"--reconnect", "--silence-ms", "1000", "--reconnect-for-ms", "20000",
                         "--frames", "200", "--interval-us", "50000", "--linger-ms", "3000"}));
  std::this_thread::sleep_for(seconds(2));
  server_.Kill();
  std::this_thread::sleep_for(seconds(2));
  Process restarted;
  ASSERT_EQ(StartServer(&restarted, {"--port", std::to_string(port_)}, File("server2.txt")), port_);
  auto report = HostReport();
  EXPECT_NE(report["silence_at"], "-1") << "the host never saw the silence";
  EXPECT_EQ(report["missing_after_reconnect"], "0");
  EXPECT_EQ(report["corrupt"], "0");
}

// Random datagrams of every length, and well-formed ones that would move the
// client's numbering far ahead, from a socket that is not the server's.
void Flood(uint16_t target, std::chrono::steady_clock::duration length, uint64_t* sent) {
  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(target);
  std::mt19937 random(5);
  const auto end = std::chrono::steady_clock::now() + length;
  Bytes junk(1100);
  const Bytes poison = MakeData(0x40000000u, 7, 0, 0, Bytes(160, 0x55));
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 64; ++i, ++*sent) {
      if (i % 4 == 0) {
        ::sendto(sock, poison.data(), poison.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        continue;
      }
      const size_t size = random() % junk.size();
      for (size_t b = 0; b < size; ++b) junk[b] = static_cast<uint8_t>(random());
      ::sendto(sock, junk.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  ::close(sock);
}

TEST_F(FaultMatrix, JunkFloodFromAnotherSocketNeverReachesTheHost) {
  ASSERT_NE(StartEchoServer(), 0);
  ASSERT_TRUE(StartHost({"--frames", "400", "--interval-us", "20000", "--linger-ms", "3000"}));
  const std::string client = WaitForLine(File("server.txt"), "client 127.0.0.1:", 5000);
  ASSERT_FALSE(client.empty()) << ReadText(File("server.txt"));
  const uint16_t client_port = static_cast<uint16_t>(std::stoi(client));
  uint64_t junk = 0;
  std::this_thread::sleep_for(milliseconds(500));
  Flood(client_port, seconds(5), &junk);
  auto report = HostReport();
  std::printf("junk datagrams sent: %llu\n", static_cast<unsigned long long>(junk));
  // Junk handed over would fail the host's byte check.
  EXPECT_EQ(report["corrupt"], "0");
  EXPECT_EQ(report["foreign"], "0");
  // The stream flows again after the flood: frames of its last quarter
  // (sent after the flood) all come back.
  EXPECT_EQ(report["missing_tail"], "0");
  // The client's socket is connected to the server, so the system dropped
  // all of it before the client could see it.
  auto stats = ReadPairs(ReadText(File("host.txt")), "stats");
  EXPECT_EQ(stats["foreign_sender"], "0");
  EXPECT_EQ(stats["jump"], "0");
}

TEST_F(FaultMatrix, LogFolderDeletedWhileLoggingHostCarriesOn) {
  // The host runs from a folder of its own with log.ini beside it.
  const fs::path host_folder = fs::path(base_) / "host";
  fs::create_directories(host_folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(ProgramFolder())) {
    const std::string name = entry.path().filename().string();
    if (name == "stream_host" || name.rfind("libQVNetTrans.so", 0) == 0) {
      fs::copy(entry.path(), host_folder / name, fs::copy_options::copy_symlinks);
    }
  }
  ASSERT_TRUE(WriteFileBytes((host_folder / "log.ini").wstring(), "Folder=./\r\n"));
  ASSERT_NE(StartEchoServer(), 0);
  ASSERT_TRUE(StartHost({"--frames", "200", "--interval-us", "20000", "--linger-ms", "3000"},
                        (host_folder / "stream_host").string()));
  std::this_thread::sleep_for(milliseconds(1500));
  std::error_code error;
  ASSERT_GT(fs::remove_all(host_folder / "QVLog", error), 0u) << error.message();
  auto report = HostReport();
  EXPECT_EQ(report["missing"], "0");
}

}  // namespace
}  // namespace qvtest
