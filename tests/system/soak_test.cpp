// Two hosts stream to each other for minutes through the reference server
// over a bad simulated network. What the protocol can recover must come
// back; what is lost must stay within what the link's loss makes
// unavoidable; nothing may be corrupted; the hosts' memory, threads and
// descriptors must stay flat once warmed up.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/system/process.h"

namespace qvtest {
namespace {

constexpr double kLoss = 0.10;
constexpr uint32_t kFrames = 20000;
constexpr uint32_t kIntervalUs = 6000;  // 20 000 frames in two minutes
constexpr uint32_t kHostTimeoutMs = 170000;
constexpr long kRssGrowthLimitKb = 2048;

// A frame stays lost only when its datagram and every resend asked for it
// are lost. Toward the server the client sends each frame twice (lost: p^2);
// toward a host the server sends it once (p). Each attempt asks with a pair
// of requests, and each request that arrives is answered once: a request and
// its answer both arrive with (1-p)^2, so all 2 * attempts tries fail with
// (1-(1-p)^2)^(2 * attempts).
double ExpectedUnrecovered(double p, int attempts) {
  const double retry_fails = std::pow(1.0 - (1.0 - p) * (1.0 - p), 2.0 * attempts);
  return p * p * retry_fails + p * retry_fails;
}

// One stream of kFrames each way between two hosts, through a server of its
// own; hosts and server ask for a missing frame up to `attempts` times.
struct SoakRun {
  int attempts;
  std::string base;
  Process server;
  Process hosts[2];
};

void StartRun(SoakRun* run) {
  const std::string attempts = std::to_string(run->attempts);
  const uint16_t port =
      StartServer(&run->server,
                  {"--mode", "relay", "--loss", "10%", "--reorder", "5%", "--duplicate", "2%",
                   "--jitter", "20", "--seed", "11", "--resend-attempts", attempts},
                  run->base + "server.txt");
  ASSERT_NE(port, 0) << ReadText(run->base + "server.txt");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run->hosts[i].Start(
        ProgramFolder() + "stream_host",
        {"--pair", "--port", std::to_string(port), "--uid", std::to_string(1001 + i), "--frames",
         std::to_string(kFrames), "--interval-us", std::to_string(kIntervalUs), "--linger-ms",
         "5000", "--resend-attempts", attempts},
        run->base + "host" + std::to_string(i) + ".txt"));
  }
}

void CheckRun(SoakRun* run) {
  SCOPED_TRACE(std::to_string(run->attempts) + " attempts");
  const double expected = ExpectedUnrecovered(kLoss, run->attempts);
  // Three times the expectation: the loss of 20 000 frames is a sample, and
  // reordering and jitter make a few answers come too late. With more than
  // one attempt the formula is a floor that the window cuts short: a frame
  // can be asked for only while 16 frames (96 ms here) have not passed it,
  // which leaves room for about two attempts at this link's round trip, and
  // answers that come too late (the excess over the formula of the
  // one-attempt run, up to 0.4% on a busy machine) stay lost however often
  // they were asked for.
  const double bound = run->attempts == 1
                           ? 3.0 * expected + 0.001
                           : 3.0 * ExpectedUnrecovered(kLoss, 2) + 0.004;
  for (int i = 0; i < 2; ++i) {
    int exit_code = -1;
    ASSERT_TRUE(run->hosts[i].Wait(kHostTimeoutMs, &exit_code)) << "host " << i << " still runs";
    const std::string output = ReadText(run->base + "host" + std::to_string(i) + ".txt");
    ASSERT_EQ(exit_code, 0) << output;
    auto report = ReadPairs(output, "report");
    auto samples = ReadPairs(output, "samples");
    auto stats = ReadPairs(output, "stats");
    ASSERT_FALSE(report.empty()) << output;
    const double missing = std::stod(report["missing"]) / kFrames;
    std::printf(
        "%d attempts, host %d: received %s of %u, unrecovered %.3f%% (expected %.4f%%, bound "
        "%.3f%%), late %s, gaps %s, resent %s, asked again %s, recovered %s (%s after asking "
        "again), round trip %s ms; rss kB %s; threads %s; descriptors %s\n",
        run->attempts, i, report["received"].c_str(), kFrames, 100 * missing, 100 * expected,
        100 * bound, report["late"].c_str(), report["gaps"].c_str(), report["resent"].c_str(),
        stats["re_requests_sent"].c_str(), stats["recovered"].c_str(),
        stats["recovered_later"].c_str(), stats["srtt_ms"].c_str(), samples["rss_kb"].c_str(),
        samples["threads"].c_str(), samples["fds"].c_str());
    EXPECT_EQ(report["sent"], std::to_string(kFrames));
    EXPECT_EQ(report["corrupt"], "0");
    EXPECT_EQ(report["foreign"], "0");
    EXPECT_LE(missing, bound);
    if (run->attempts == 1) {
      EXPECT_EQ(stats["re_requests_sent"], "0");
    }

    // Flat after warm-up: the first of the five samples is the warm-up.
    const std::vector<long> rss = ReadNumbers(samples["rss_kb"]);
    const std::vector<long> threads = ReadNumbers(samples["threads"]);
    const std::vector<long> fds = ReadNumbers(samples["fds"]);
    ASSERT_EQ(rss.size(), 5u) << output;
    for (size_t s = 2; s < rss.size(); ++s) {
      EXPECT_LE(rss[s] - rss[1], kRssGrowthLimitKb) << "sample " << s;
      EXPECT_EQ(threads[s], threads[1]) << "sample " << s;
      EXPECT_EQ(fds[s], fds[1]) << "sample " << s;
    }
  }
  run->server.Signal(SIGTERM);
  int code = 0;
  run->server.Wait(10000, &code);
  std::printf("%s\n", ReadText(run->base + "server.txt").c_str());
}

// Once with one request per missing frame, as the library does by default,
// and once with four; both at the same time, each with its own server, so
// that the test takes the time of one.
TEST(Soak, TwoHostsThroughALossyLinkLoseOnlyWhatTheProtocolCannotRecover) {
  TempFolder folder;
  const std::string base = Narrow(folder.path());
  SoakRun runs[2];
  runs[0].attempts = 1;
  runs[1].attempts = 4;
  for (SoakRun& run : runs) {
    run.base = base + std::to_string(run.attempts) + "-";
    StartRun(&run);
  }
  for (SoakRun& run : runs) CheckRun(&run);
}

}  // namespace
}  // namespace qvtest
