// The simulated timebase: true time kept in memory and moved on only by
// sleeps, which return at once, and beside it the deviation of a modelled
// local clock: its own frequency error, the PLL's steps and slews, and
// scheduled bumps. A tick job once per simulated second works the slews off
// the way a kernel would.
#include "time/time_sim.h"

#include <cmath>

#include "aros/rounded.h"
#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "driver/mem.h"

namespace veltor {

using aros::rounded;

double Time_Sim_delta;

namespace {

constexpr std::uint32_t SIM_BUMP_MAGIC = 0xc8981be3;

struct sim_bump {
  std::uint32_t magic;
  double freq_step;    // added to the clock's own frequency error
  double offset_step;  // added to the clock's deviation
};

timestamp st_now;     // simulated true time
double freq0;         // the local clock's own frequency error, s/s
double freq;          // its rate deviation now, corrections included
double adj_offset;    // slew offset not yet worked off
double adj_duration;  // whole seconds of slew left
double adj_freq;      // frequency correction of the slew

timestamp* st_Now(timestamp* storage) {
  if (storage == nullptr) ALLOC_RECORD(storage, TIMESTAMP_MAGIC);
  *storage = st_now;
  return storage;
}

int st_Sleep(double duration) {
  TS_Add(&st_now, duration);
  Time_Sim_delta += rounded(duration * freq);
  return 0;
}

// A step moves the local clock only; true time goes on as it was.
void st_Step(ocx* o, double offset) {
  Put(o, OCX_DEBUG, "SIMSTEP %.3e\n", offset);
  Time_Sim_delta += offset;
  TB_generation++;
}

// Only records the slew; the tick job works it off from its next run on.
void st_Adjust(ocx*, double offset, double duration, double frequency) {
  adj_offset = offset;
  adj_duration = TB_SlewSeconds(offset, duration);
  adj_freq = frequency;
}

// Each second of a slew of n seconds carries the same share, offset / n.
int st_kern_pll(ocx* o, todolist* tdl, void* priv) {
  CHECK(tdl != nullptr);
  CHECK(priv == nullptr);
  freq = rounded(freq0 + adj_freq);
  if (adj_duration > 0.0) {
    double share = rounded(adj_offset / adj_duration);
    freq = rounded(freq + share);
    adj_offset = rounded(adj_offset - share);
    adj_duration -= 1.0;
  }
  Put(o, OCX_TRACE, "SIMPLL %.3e %.3e %.3e\n", adj_freq, adj_offset, adj_duration);
  return TODO_PROCEED;
}

int st_kern_bump(ocx*, todolist*, void* priv) {
  auto* sb = static_cast<sim_bump*>(priv);
  CHECK_OBJ(sb, SIM_BUMP_MAGIC);
  freq0 += sb->freq_step;
  Time_Sim_delta += sb->offset_step;
  FREE_RECORD(sb);
  return TODO_PROCEED;
}

}  // namespace

// The hooks go in before the tick is scheduled, so that its first due time
// is read from the simulated clock: 1000000 s, then every second.
void Time_Sim(todolist* tdl) {
  TS_Nanosec(&st_now, 0, 0);
  TS_Add(&st_now, 1000000.0);
  TB_Now = st_Now;
  TB_Sleep = st_Sleep;
  TB_Step = st_Step;
  TB_Adjust = st_Adjust;
  TODO_ScheduleRel(tdl, st_kern_pll, nullptr, 0.0, 1.0, "SIMPLL");
}

void Time_Sim_ChangeFreq(double freq_step) { freq0 = rounded(freq0 + freq_step); }

void Time_Sim_Bump(todolist* tdl, double when, double freq_step, double offset_step) {
  sim_bump* sb;
  ALLOC_RECORD(sb, SIM_BUMP_MAGIC);
  sb->freq_step = freq_step;
  sb->offset_step = offset_step;
  TODO_ScheduleRel(tdl, st_kern_bump, sb, when, 0.0, "BUMP");
}

}  // namespace veltor
