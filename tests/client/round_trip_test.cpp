// The round trip estimate behind the adaptive re-request interval holds for
// servers far away: it is sampled only where an answer can belong to one
// request alone (Karn's rule), and a wait that runs out doubles until a
// first request is answered in time. A server that holds every answer back
// by the true round trip, and a stream with numbers missing, show it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"
#include "util/byte_order.h"

namespace qvtest {
namespace {

constexpr uint32_t kAttempts = 16;

class RoundTripTest : public ClientTest {
 protected:
  void SetAdaptive(uint32_t attempts) {
    EXPECT_EQ(0, SetOption(QVNT_OPTION_RESEND_ATTEMPTS, attempts));
    EXPECT_EQ(0, SetOption(QVNT_OPTION_RESEND_INTERVAL_MS, 0));
  }
};

// A server that answers connect requests (echoing their number when `echo`)
// and the requests for missing data, each after `delay_ms`.
UdpTestServer::Responder SlowServer(bool echo) {
  return [echo](const Datagram& d) -> std::vector<Bytes> {
    if (d.kind() == 234) {
      Bytes response = MakeConnectResponse(UidOf(d.bytes));
      if (echo) {
        qvutil::StoreLE32(response.data() + 2, d.number());
        response = Resigned(response, 0);
      }
      return {response};
    }
    if (d.kind() == 238) return {MakeData(d.number(), 1, d.number(), 0, {0x22})};
    return {};
  };
}

// The connect response names the request it answers: the handshake's sample
// is that request's round trip, however many requests went out before the
// answer came.
TEST_F(RoundTripTest, TheHandshakeSamplesTheRequestTheResponseNames) {
  server_->SetResponder(SlowServer(true));
  server_->SetAnswerDelay(900);
  ASSERT_TRUE(Connect());
  const uint64_t srtt = ReadStats(client()).smoothedRoundTripMs;
  EXPECT_GE(srtt, 850u);
  EXPECT_LE(srtt, 1500u);
}

// With true round trips of 300, 900 and 1800 ms, and a server whose
// responses name no request (so the handshake gives no sample once a second
// request is out), the estimate is within a factor of 2 of the truth after
// 10 s of a stream with every fifth number missing, and the requests per
// missing number stay few.
TEST_F(RoundTripTest, TheEstimateConvergesOnTheTrueRoundTrip) {
  // Frames 150 ms apart: 16 numbers span 2.4 s, so an answer 1.8 s away can
  // still be handed over.
  constexpr uint32_t kFrameMs = 150;
  constexpr uint32_t kStreamMs = 10000;
  std::printf("[          ] true ms | estimate ms | missing | request datagrams | per missing\n");
  for (const uint32_t truth : {300u, 900u, 1800u}) {
    SCOPED_TRACE(truth);
    client()->Disconnect();
    server_->Clear();
    server_->SetResponder(SlowServer(false));
    server_->SetAnswerDelay(truth);
    SetAdaptive(kAttempts);
    ASSERT_TRUE(Connect());
    uint32_t missing = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i * kFrameMs < kStreamMs; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i * kFrameMs));
      if (i % 5 == 2) {
        ++missing;
        continue;
      }
      server_->SendToClient(MakeData(i, 1, i, 0, {0x11}));
    }
    const NetTransStats stats = ReadStats(client());
    size_t requests = 0;
    std::map<uint32_t, uint32_t> per_number;
    for (const Datagram& d : server_->All()) {
      if (d.kind() != 238) continue;
      ++requests;
      ++per_number[d.number()];
    }
    std::printf("[          ] %7u | %11llu | %7u | %17zu | %11.1f\n", truth,
                static_cast<unsigned long long>(stats.smoothedRoundTripMs), missing, requests,
                static_cast<double>(requests) / missing);
    EXPECT_GE(stats.smoothedRoundTripMs, truth / 2);
    EXPECT_LE(stats.smoothedRoundTripMs, truth * 2);
    for (const auto& [number, count] : per_number) {
      EXPECT_LE(count, 2 * kAttempts) << number;
    }
    // Most numbers are asked for once: repeats come while the estimate is
    // still too small, and then stop.
    EXPECT_LE(requests, 4 * missing);
  }
}

}  // namespace
}  // namespace qvtest
