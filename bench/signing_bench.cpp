// Signing a datagram header: one MD5 over the 10-byte header and the token.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "protocol/datagram.h"

namespace {

void BM_SignHeader(benchmark::State& state) {
  uint8_t datagram[1028] = {237};
  uint32_t number = 0;
  for (auto _ : state) {
    qvnet::WriteSignedHeader(datagram, 237, number++, 0x5EC12E7u);
    benchmark::DoNotOptimize(datagram);
  }
}
BENCHMARK(BM_SignHeader);

}  // namespace
