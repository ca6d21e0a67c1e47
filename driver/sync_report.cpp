// The result line of a SYNC run. The watch sits on the PLL and step hooks, so
// that neither the loop nor the timebase knows about it; a peer counts as
// answering when its combiner source ever took a sample.
#include "driver/sync_report.h"

#include <cstdint>

#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "discipline/combine_delta.h"
#include "discipline/pll_std.h"
#include "ntp/ntp_peerset.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

pll_f* watched_pll;
tb_step_f* watched_step;

int steps;
double stepped;                // the sum of the steps, seconds
bool measured;
double last_offset;            // the last combined offset, local minus server
std::int32_t last_generation;  // the step count it was measured at

void sync_pll(ocx* o, double offset, double weight) {
  measured = true;
  last_offset = offset;
  last_generation = TB_generation;
  watched_pll(o, offset, weight);
}

void sync_step(ocx* o, double offset) {
  watched_step(o, offset);  // a step that fails ends the program here
  steps++;
  stepped += offset;
}

int answering_peers(const ntp_peerset* nps) {
  int n = 0;
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np)) {
    CHECK_OBJ(np->combiner, CD_BASIS_MAGIC);
    if (np->combiner->source->generation != 0) n++;
  }
  return n;
}

}  // namespace

void Sync_Watch() {
  CHECK(PLL != nullptr && TB_Step != nullptr);
  CHECK(watched_pll == nullptr);
  watched_pll = PLL;
  PLL = sync_pll;
  watched_step = TB_Step;
  TB_Step = sync_step;
}

void Sync_Report(const ntp_peerset* nps, int npeers) {
  // A measurement from before the last step tells nothing of the clock now.
  const bool current = measured && last_generation == TB_generation;
  if (steps == 0)
    Put(nullptr, OCX_DEBUG, "Clock not stepped: ");
  else if (steps == 1)
    Put(nullptr, OCX_DEBUG, "Clock stepped by %+.6f s; ", stepped);
  else
    Put(nullptr, OCX_DEBUG, "Clock stepped by %+.6f s in %d steps; ", stepped, steps);
  if (!current)
    Put(nullptr, OCX_DEBUG, "not measured since");
  else
    Put(nullptr, OCX_DEBUG, steps == 0 ? "%+.6f s off" : "now %+.6f s off", last_offset);
  Put(nullptr, OCX_DEBUG, ", by %d of %d servers\n", answering_peers(nps), npeers);
}

}  // namespace veltor
