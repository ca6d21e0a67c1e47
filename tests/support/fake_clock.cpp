/*
 * Puts one global record behind the TB_ hooks, so code that calls them reads, sleeps and steps on
 * fake_clock.now. Slews are only recorded and leave the time alone.
 */
#include "tests/support/fake_clock.h"

#include <cstring>

namespace veltor::testing {

fake_clock_state fake_clock;

namespace {

timestamp* fake_now(timestamp* storage) {
  if (storage == nullptr) storage = TS_Double(nullptr, 0.0);
  *storage = fake_clock.now;
  return storage;
}

int fake_sleep(double duration) {
  fake_clock.sleeps.push_back(duration);
  // A refused sleep is already in the record but does not move the time.
  if (fake_clock.sleep_result != 0) return fake_clock.sleep_result;
  TS_Add(&fake_clock.now, duration);
  return 0;
}

void fake_step(ocx*, double offset) {
  fake_clock.steps.push_back(offset);
  TS_Add(&fake_clock.now, offset);
  TB_generation++;
}

void fake_adjust_hook(ocx*, double offset, double duration, double frequency) {
  fake_clock.adjusts.push_back({offset, duration, frequency});
}

}  // namespace

// Starts from an empty record, but TB_generation keeps its count, so a test must compare it with
// an earlier reading.
void install_fake_clock(double start_seconds) {
  fake_clock = fake_clock_state{};
  TS_Double(&fake_clock.now, start_seconds);
  TB_Now = fake_now;
  TB_Sleep = fake_sleep;
  TB_Step = fake_step;
  TB_Adjust = fake_adjust_hook;
}

void fake_clock_set(double seconds) { TS_Double(&fake_clock.now, seconds); }
void fake_clock_advance(double seconds) { TS_Add(&fake_clock.now, seconds); }

double fake_clock_seconds() {
  timestamp zero;
  TS_Nanosec(&zero, 0, 0);
  return TS_Diff(&fake_clock.now, &zero);
}

}  // namespace veltor::testing
