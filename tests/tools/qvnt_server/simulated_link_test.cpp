#include "tools/qvnt_server/simulated_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "util/byte_order.h"

namespace qvtest {
namespace {

using qvtools::LinkConditions;
using qvtools::SimulatedLink;

qvplatform::Ipv4Endpoint Peer(uint16_t port) {
  qvplatform::Ipv4Endpoint peer;
  peer.address_be = 0x0100007Fu;
  peer.port_be = port;
  return peer;
}

// Offers datagram i (carrying i) at time i for i in [0, count), then takes
// everything; returns the numbers in delivery order.
std::vector<uint32_t> PassThrough(SimulatedLink& link, uint32_t count,
                                  uint64_t drain_ms = 1000000) {
  std::vector<SimulatedLink::Datagram> out;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[4];
    qvutil::StoreLE32(bytes, i);
    link.Offer(i, bytes, 4, Peer(1));
    link.TakeDue(i, &out);
  }
  link.TakeDue(count + drain_ms, &out);
  std::vector<uint32_t> numbers;
  for (const SimulatedLink::Datagram& datagram : out) {
    numbers.push_back(qvutil::LoadLE32(datagram.bytes.data()));
  }
  return numbers;
}

TEST(SimulatedLinkTest, APerfectLinkDeliversEverythingAtOnceInOrder) {
  SimulatedLink link(LinkConditions(), 1);
  std::vector<SimulatedLink::Datagram> out;
  for (uint32_t i = 0; i < 100; ++i) {
    uint8_t bytes[4];
    qvutil::StoreLE32(bytes, i);
    const SimulatedLink::Fate fate = link.Offer(50, bytes, 4, Peer(static_cast<uint16_t>(i % 3)));
    EXPECT_FALSE(fate.lost || fate.duplicated || fate.held);
  }
  link.TakeDue(50, &out);
  ASSERT_EQ(out.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(qvutil::LoadLE32(out[i].bytes.data()), i);
    EXPECT_EQ(out[i].peer.port_be, i % 3);
  }
  EXPECT_EQ(link.in_flight(), 0u);
  EXPECT_EQ(link.stats().offered, 100u);
}

// The rates of a fixed seed over many datagrams, each within a tolerance of
// four standard deviations (the outcome never changes for the seed).
TEST(SimulatedLinkTest, RatesFollowTheProbabilities) {
  struct Case {
    double loss, reorder, duplicate;
    uint64_t seed;
  };
  const Case cases[] = {
      {0.05, 0.02, 0.0, 7}, {0.2, 0.0, 0.1, 1}, {0.0, 0.1, 0.0, 42}, {0.5, 0.05, 0.05, 99}};
  constexpr uint32_t kCount = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    LinkConditions conditions;
    conditions.loss = c.loss;
    conditions.reorder = c.reorder;
    conditions.duplicate = c.duplicate;
    SimulatedLink link(conditions, c.seed);
    const std::vector<uint32_t> delivered = PassThrough(link, kCount);
    const qvtools::LinkStats& stats = link.stats();
    const double n = kCount;
    const double kept = n - stats.lost;
    auto tolerance = [](double p, double trials) {
      return 4.0 * std::sqrt(p * (1 - p) / trials) + 1e-9;
    };
    EXPECT_NEAR(stats.lost / n, c.loss, tolerance(c.loss, n));
    EXPECT_NEAR(stats.duplicated / kept, c.duplicate, tolerance(c.duplicate, kept));
    // A datagram is not held while another waits on the same path, so the
    // rate comes out a little below the probability.
    EXPECT_NEAR(stats.reordered / kept, c.reorder * (1 - c.reorder),
                tolerance(c.reorder, kept) + c.reorder * c.reorder);
    EXPECT_EQ(delivered.size(), kept + stats.duplicated);
    EXPECT_EQ(stats.overflowed, 0u);
  }
}

// Bursts of loss: the mean loss stays what --loss says, the runs of lost
// datagrams have the mean length asked for, and each peer's bursts are its
// own (another peer's traffic between does not end or start them).
TEST(SimulatedLinkTest, BurstsOfLossHaveTheirMeanLengthAndRate) {
  struct Case {
    double loss, burst;
  };
  const Case cases[] = {{0.1, 1.0}, {0.1, 4.0}, {0.05, 8.0}, {0.1, 0.0}};
  constexpr uint32_t kCount = 200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loss) + " in bursts of " + std::to_string(c.burst));
    LinkConditions conditions;
    conditions.loss = c.loss;
    conditions.loss_burst = c.burst;
    SimulatedLink link(conditions, 5);
    uint64_t lost = 0, bursts = 0;
    bool in_burst = false;
    std::vector<SimulatedLink::Datagram> out;
    for (uint32_t i = 0; i < kCount; ++i) {
      out.clear();
      link.TakeDue(i, &out);
      const uint8_t byte = 0;
      // A second peer's datagram between every two of the first's.
      link.Offer(i, &byte, 1, Peer(2));
      const bool gone = link.Offer(i, &byte, 1, Peer(1)).lost;
      lost += gone ? 1 : 0;
      bursts += gone && !in_burst ? 1 : 0;
      in_burst = gone;
    }
    const double mean_burst = c.burst >= 1.0 ? c.burst : 1.0 / (1.0 - c.loss);
    EXPECT_NEAR(static_cast<double>(lost) / kCount, c.loss, 0.1 * c.loss);
    EXPECT_NEAR(static_cast<double>(lost) / static_cast<double>(bursts), mean_burst,
                0.1 * mean_burst);
  }
}

TEST(SimulatedLinkTest, TheSameSeedGivesTheSameFates) {
  LinkConditions conditions;
  conditions.loss = 0.1;
  conditions.reorder = 0.1;
  conditions.duplicate = 0.1;
  conditions.jitter_ms = 5;
  SimulatedLink a(conditions, 1234);
  SimulatedLink b(conditions, 1234);
  SimulatedLink c(conditions, 1235);
  const std::vector<uint32_t> first = PassThrough(a, 2000);
  EXPECT_EQ(PassThrough(b, 2000), first);
  EXPECT_NE(PassThrough(c, 2000), first);
}

TEST(SimulatedLinkTest, AHeldDatagramFollowsTheNextOneOnItsPath) {
  LinkConditions conditions;
  conditions.reorder = 1.0;  // hold whenever nothing is held on the path
  SimulatedLink link(conditions, 1);
  std::vector<SimulatedLink::Datagram> out;
  const uint8_t a[1] = {'a'}, b[1] = {'b'}, c[1] = {'c'}, x[1] = {'x'};
  EXPECT_TRUE(link.Offer(0, a, 1, Peer(1)).held);
  // Another peer's datagram does not release it (and is itself held).
  EXPECT_TRUE(link.Offer(1, x, 1, Peer(2)).held);
  link.TakeDue(1, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(link.Offer(2, b, 1, Peer(1)).held);  // releases a behind it
  link.TakeDue(2, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes[0], 'b');
  EXPECT_EQ(out[1].bytes[0], 'a');
  // Without a successor a held datagram goes after kMaxHoldMs.
  out.clear();
  EXPECT_TRUE(link.Offer(10, c, 1, Peer(1)).held);
  uint64_t due = 0;
  ASSERT_TRUE(link.NextDue(&due));
  EXPECT_EQ(due, 1u + SimulatedLink::kMaxHoldMs);  // x's release comes first
  link.TakeDue(10 + SimulatedLink::kMaxHoldMs - 1, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes[0], 'x');
  link.TakeDue(10 + SimulatedLink::kMaxHoldMs, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].bytes[0], 'c');
  EXPECT_FALSE(link.NextDue(&due));
}

TEST(SimulatedLinkTest, DelayAndJitterSetTheDueTimes) {
  LinkConditions conditions;
  conditions.delay_ms = 100;
  conditions.jitter_ms = 20;
  SimulatedLink link(conditions, 5);
  const uint8_t byte[1] = {0};
  for (int i = 0; i < 1000; ++i) link.Offer(1000, byte, 1, Peer(1));
  uint64_t due = 0;
  ASSERT_TRUE(link.NextDue(&due));
  EXPECT_GE(due, 1100u);
  std::vector<SimulatedLink::Datagram> out;
  link.TakeDue(1099, &out);
  EXPECT_TRUE(out.empty());
  link.TakeDue(1110, &out);
  const size_t early = out.size();
  EXPECT_GT(early, 300u);  // about half fall in 0..10 of the 0..20
  EXPECT_LT(early, 700u);
  link.TakeDue(1120, &out);
  EXPECT_EQ(out.size(), 1000u);
}

TEST(SimulatedLinkTest, DuplicatesArriveTogether) {
  LinkConditions conditions;
  conditions.duplicate = 1.0;
  SimulatedLink link(conditions, 5);
  EXPECT_EQ(PassThrough(link, 3), (std::vector<uint32_t>{0, 0, 1, 1, 2, 2}));
}

TEST(SimulatedLinkTest, InFlightDatagramsAreBounded) {
  LinkConditions conditions;
  conditions.delay_ms = 1000;
  SimulatedLink link(conditions, 5);
  const uint8_t byte[1] = {0};
  for (size_t i = 0; i < SimulatedLink::kMaxInFlight + 10; ++i) {
    const SimulatedLink::Fate fate = link.Offer(0, byte, 1, Peer(1));
    EXPECT_EQ(fate.lost, i >= SimulatedLink::kMaxInFlight);
  }
  EXPECT_EQ(link.in_flight(), SimulatedLink::kMaxInFlight);
  EXPECT_EQ(link.stats().overflowed, 10u);
}

TEST(SimulatedLinkTest, UniformNumbersSpreadEvenly) {
  SimulatedLink link(LinkConditions(), 77);
  int buckets[10] = {};
  for (int i = 0; i < 100000; ++i) {
    const double u = link.Uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    ++buckets[static_cast<int>(u * 10)];
  }
  for (const int count : buckets) EXPECT_NEAR(count, 10000, 500);
}

}  // namespace
}  // namespace qvtest
