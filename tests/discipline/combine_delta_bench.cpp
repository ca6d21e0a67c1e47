// The cost of one delivery through the combiner with 1 to 1000 current
// sources, and of one packet filter call, with the trace channel closed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "discipline/combine_delta.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"
#include "ntp/ntp_peer.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

double pll_sink;
void pll_discard(ocx*, double offset, double weight) { pll_sink = offset + weight; }

// Sources whose intervals overlap in part, as servers that roughly agree.
void BM_CombinerDelivery(benchmark::State& state) {
  PLL = pll_discard;
  combine_delta* cd = CD_New();
  std::vector<cd_basis*> sources;
  for (int k = 0; k < state.range(0); k++) {
    sources.push_back(CD_AddSource(cd, "bench", "127.0.0.2"));
    double centre = 0.001 * (k % 17);
    sources.back()->func(nullptr, sources.back(), 1.0, centre - 0.01, centre, centre + 0.012);
  }
  cd_basis* first = sources.front();
  for (auto _ : state) first->func(nullptr, first, 1.0, -0.01, 0.0, 0.012);
  benchmark::DoNotOptimize(pll_sink);
}
BENCHMARK(BM_CombinerDelivery)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// One filter call on a warm filter, delivering to a one-source combiner whose
// PLL does nothing; and the same without a combiner.
void filter_bench(benchmark::State& state, bool with_combiner) {
  PLL = pll_discard;
  static char host[] = "bench";
  static char ip[] = "127.0.0.2";
  static ntp_packet pkt;
  static ntp_peer peer;
  peer = ntp_peer{};
  peer.magic = NTP_PEER_MAGIC;
  peer.hostname = host;
  peer.ip = ip;
  peer.rx_pkt = &pkt;
  NF_New(&peer);
  if (with_combiner) peer.combiner = CD_AddSource(CD_New(), host, ip);

  pkt = ntp_packet{};
  pkt.magic = NTP_PACKET_MAGIC;
  pkt.ntp_version = 4;
  pkt.ntp_mode = NTP_MODE_SERVER;
  pkt.ntp_stratum = 2;
  TS_Nanosec(&pkt.ntp_delay, 0, 0);
  TS_Nanosec(&pkt.ntp_dispersion, 0, 0);
  TS_Nanosec(&pkt.ntp_origin, 1500000000, 0);
  TS_Nanosec(&pkt.ntp_receive, 1500000000, 4000000);
  TS_Nanosec(&pkt.ntp_transmit, 1500000000, 4200000);
  TS_Nanosec(&pkt.ts_rx, 1500000000, 9000000);
  TS_Nanosec(&pkt.ntp_reference, 1499999990, 0);
  for (int k = 0; k < 30; k++) peer.filter_func(nullptr, &peer);  // warm averages

  for (auto _ : state) peer.filter_func(nullptr, &peer);
  benchmark::DoNotOptimize(pll_sink);
}

void BM_FilterCall(benchmark::State& state) { filter_bench(state, false); }
void BM_FilterCallToCombiner(benchmark::State& state) { filter_bench(state, true); }
BENCHMARK(BM_FilterCall);
BENCHMARK(BM_FilterCallToCombiner);

}  // namespace
}  // namespace veltor
