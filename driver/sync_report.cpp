// The result line of a SYNC run. The watch sits on the PLL and step hooks, so
// that neither the loop nor the timebase knows about it; the combiner tells
// how many servers answered.
#include "driver/sync_report.h"

#include <cstdint>

#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "discipline/combine_delta.h"
#include "discipline/pll_std.h"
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

}  // namespace

void Sync_Watch() {
  CHECK(PLL != nullptr && TB_Step != nullptr);
  CHECK(watched_pll == nullptr);
  watched_pll = PLL;
  PLL = sync_pll;
  watched_step = TB_Step;
  TB_Step = sync_step;
}

void Sync_Report(const combine_delta* cd) {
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
  Put(nullptr, OCX_DEBUG, ", by %d of %d servers\n", CD_Answered(cd), CD_Servers(cd));
}

}  // namespace veltor
