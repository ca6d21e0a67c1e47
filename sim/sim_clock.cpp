// veltor-sim on the client's own system clock timebase. True time is the
// machine's delay clock, counted from the start; the system clock runs on it
// with the frequency error the bumps give it, and the client steps and
// corrects it through timer.device as it would a real one.
#include "sim/sim_clock.h"

#include <cstdint>
#include <vector>

#include "aros/standin/machine.h"
#include "aros/standin/vm/vm.h"
#include "diag/check.h"
#include "sim/sim_watch.h"
#include "time/keep_clock.h"
#include "time/time_amiga.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

constexpr std::int64_t NS = 1000000000;
// Where the simulated timebase starts its clock, seconds since 1978.
constexpr std::int64_t START_SEC = 1000000;

std::int64_t delay_at_start;
double freq0;  // the local clock's own frequency error
std::vector<sim_bump_arg> bumps;

std::int64_t true_ns() { return START_SEC * NS + aros::machine::delay_clock_ns() - delay_at_start; }

// A bump: the clock's frequency error and its error change at once.
int sim_clock_bump(ocx*, todolist* tdl, void* priv) {
  CHECK(tdl != nullptr);
  const auto* b = static_cast<const sim_bump_arg*>(priv);
  SimWatch_Look();
  SimClock_ChangeFreq(b->freq_ppm * 1e-6);
  std::int64_t move = static_cast<std::int64_t>(b->offset * static_cast<double>(NS));
  if (move != 0) aros::machine::set_system_clock_ns(aros::vm::system_ns() + move);
  SimWatch_Look();
  return TODO_PROCEED;
}

void net_now(std::uint64_t* sec, std::uint64_t* fraction) {
  std::int64_t ns = true_ns();
  timestamp now;
  TS_Nanosec(&now, ns / NS, ns % NS);
  *sec = now.sec;
  *fraction = now.fraction;
}

void net_advance(double seconds) {
  aros::machine::pass_time_until(aros::machine::delay_clock_ns() +
                                 static_cast<std::int64_t>(seconds * static_cast<double>(NS)));
}

double net_local_offset() { return 0.0; }

}  // namespace

void SimClock_Start(todolist* tdl, const scenario& sc) {
  aros::vm::use_virtual_time(START_SEC * NS);
  delay_at_start = aros::machine::delay_clock_ns();
  Time_Amiga(tdl);
  SimWatch_Waits();
  Keep_Clock();  // a run without SYNC
  bumps.clear();
  bumps.push_back({0.0, sc.freq_ppm, sc.offset});  // the clock's own errors, at the start
  bumps.insert(bumps.end(), sc.bumps.begin(), sc.bumps.end());
  for (sim_bump_arg& b : bumps) TODO_ScheduleRel(tdl, sim_clock_bump, &b, b.when, 0.0, "BUMP");
}

void SimClock_ChangeFreq(double change) {
  freq0 += change;
  aros::vm::set_frequency(freq0);
}

double SimClock_TrueSeconds() { return static_cast<double>(true_ns()) * 1e-9; }

double SimClock_Error() {
  return static_cast<double>(aros::vm::system_ns() - true_ns()) * 1e-9;
}

aros::sim::clock_hooks SimClock_NetHooks() { return {net_now, net_advance, net_local_offset}; }

}  // namespace veltor
