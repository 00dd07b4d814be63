// Making and ending client objects a thousand times leaves nothing behind:
// a host process runs create-connect-send-disconnect-release cycles against
// the server while other threads of it connect to a port where nothing
// answers, once without log.ini and once with it beside the host (so every
// cycle also starts and stops the logger and makes a run folder).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/system/process.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kHostTimeoutMs = 400000;
constexpr long kRssGrowthLimitKb = 4096;
constexpr int kMaxFolders = 3;

// A bound UDP port on 127.0.0.1 that never answers.
class SilentPort {
 public:
  SilentPort() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(socket_); }
  uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

struct Sample {
  long rss_kb = 0, threads = 0, fds = 0;
};

Sample ParseSample(const std::string& text) {
  Sample sample;
  std::sscanf(text.c_str(), "%ld/%ld/%ld", &sample.rss_kb, &sample.threads, &sample.fds);
  return sample;
}

void ExpectNothingLeft(const std::string& name, const std::string& output) {
  auto report = ReadPairs(output, "report");
  auto samples = ReadPairs(output, "samples");
  ASSERT_FALSE(samples.empty()) << output.substr(0, 4000);
  const Sample before = ParseSample(samples["before"]);
  const Sample warm = ParseSample(samples["warm"]);
  const Sample after = ParseSample(samples["after"]);
  std::printf(
      "%s: %s cycles, %s against a silent port; rss kB %ld -> %ld -> %ld; threads %ld -> "
      "%ld -> %ld; descriptors %ld -> %ld -> %ld; most run folders %s\n",
      name.c_str(), report["cycles"].c_str(), report["dead_cycles"].c_str(), before.rss_kb,
      warm.rss_kb, after.rss_kb, before.threads, warm.threads, after.threads, before.fds, warm.fds,
      after.fds, report["most_run_folders"].c_str());
  EXPECT_EQ(report["failures"], "0");
  EXPECT_EQ(report["dead_failures"], "0");
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_LE(after.rss_kb - warm.rss_kb, kRssGrowthLimitKb);
}

TEST(LeakCheck, ThousandCyclesWithAndWithoutLoggingLeaveNothingBehind) {
  TempFolder folder;
  const std::string base = Narrow(folder.path());
  // Every cycle is a new client to the server, which forgets the old ones
  // soon, so that a thousand of them never fill its table.
  Process server;
  const uint16_t port =
      StartServer(&server, {"--quiet", "--forget-after", "2"}, base + "server.txt");
  ASSERT_NE(port, 0) << ReadText(base + "server.txt");
  SilentPort silent;

  // The logging host runs from a folder of its own with log.ini beside it.
  const fs::path logging_folder = fs::path(base) / "logging";
  fs::create_directories(logging_folder);
  const fs::path built = ProgramFolder();
  // The host and the library with its version links, if any.
  for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    if (name == "cycle_host" || name.rfind("libQVNetTrans.so", 0) == 0) {
      fs::copy(entry.path(), logging_folder / name, fs::copy_options::copy_symlinks);
    }
  }
  const std::string ini = "Folder=./\r\nMaxFolders=" + std::to_string(kMaxFolders) + "\r\n";
  ASSERT_TRUE(WriteFileBytes((logging_folder / "log.ini").wstring(), ini));
  const fs::path runs = logging_folder / "QVLog" / "libQVNetTrans.so.log";

  const std::vector<std::string> common = {"--port", std::to_string(port), "--dead-port",
                                           std::to_string(silent.port())};
  Process plain, logging;
  ASSERT_TRUE(plain.Start(ProgramFolder() + "cycle_host", common, base + "plain.txt"));
  std::vector<std::string> with_log = common;
  with_log.insert(with_log.end(), {"--log-folder", runs.string()});
  ASSERT_TRUE(
      logging.Start((logging_folder / "cycle_host").string(), with_log, base + "logging.txt"));

  int code = -1;
  ASSERT_TRUE(plain.Wait(kHostTimeoutMs, &code));
  EXPECT_EQ(code, 0);
  ExpectNothingLeft("without log.ini", ReadText(base + "plain.txt"));
  ASSERT_TRUE(logging.Wait(kHostTimeoutMs, &code));
  EXPECT_EQ(code, 0);
  const std::string output = ReadText(base + "logging.txt");
  ExpectNothingLeft("with log.ini", output);
  const auto report = ReadPairs(output, "report");
  ASSERT_FALSE(report.empty());
  EXPECT_GT(std::stol(report.at("most_run_folders")), 0);
  EXPECT_LE(std::stol(report.at("most_run_folders")), kMaxFolders);
  server.Signal(SIGTERM);
}

}  // namespace
}  // namespace qvtest
