#include "tests/support/icmp_forger.h"

namespace qvtest {

// Windows (and Wine) offer no raw ICMP socket to a test without privileges;
// the tests that need one skip there.
IcmpForger::IcmpForger() = default;

IcmpForger::~IcmpForger() { Stop(); }

bool IcmpForger::SendOne(const qvplatform::Ipv4Endpoint&, const qvplatform::Ipv4Endpoint&) {
  return false;
}

void IcmpForger::Start(const qvplatform::Ipv4Endpoint&, const qvplatform::Ipv4Endpoint&, uint32_t) {
}

void IcmpForger::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace qvtest
