// The watch on the true error. The clock's error changes linearly between two
// of its points: every setting of the clock is made inside one of the wrapped
// hooks (a keeping correction before, between or after the pieces of a wait,
// or at a new adjustment; a step) or by a bump, which looks itself, and the
// wander changes the frequency only at a point. So the course is exact, and
// the error at every whole second is on it; no job of its own wakes the
// client, whose waits, and so its corrections, stay as they would be.
//
// The wander is brought up to date at each point: the changes for the whole
// seconds passed since the last point apply there. Points come at least
// every half second while the clock is kept (the keeping's longest piece)
// and at every tick of the simulated timebase, so a change comes at most
// that late, and the walk has its variance W^2 per second all the same.
#include "sim/sim_watch.h"

#include <cmath>
#include <random>

#include "aros/standin/sim/sim_net.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

run_record record;
watched_clock clock{};
tb_sleep_f* timebase_sleep;  // under the keeping
tb_sleep_f* client_sleep;    // as the client calls it
tb_step_f* client_step;
tb_adjust_f* client_adjust;

struct random_walk {
  double sd = 0.0;
  double next_second = 1.0;  // since the start
  std::mt19937_64 random;
};
random_walk wander;

double wander_uniform() { return static_cast<double>(wander.random() >> 11) * 0x1p-53; }

void bring_wander_up_to(double t) {
  if (wander.sd <= 0.0) return;
  double change = 0.0;
  for (; wander.next_second <= t; wander.next_second += 1.0) {
    double u1 = wander_uniform(), u2 = wander_uniform();
    change += wander.sd * aros::sim::normal_from(u1, u2);
  }
  if (change != 0.0) clock.change_freq(change);
}

void take_point() {
  error_point p{clock.true_seconds() - record.start, clock.true_error()};
  if (record.course.empty() || record.course.back().t != p.t ||
      record.course.back().error != p.error)
    record.course.push_back(p);
  bring_wander_up_to(p.t);
}

int watched_wait(double duration) {
  take_point();
  int rv = timebase_sleep(duration);
  take_point();
  return rv;
}

int watched_sleep(double duration) {
  take_point();  // a bump may have moved the error since the last point
  int rv = client_sleep(duration);
  take_point();
  return rv;
}

void watched_step(ocx* o, double offset) {
  take_point();
  client_step(o, offset);
  if (record.steps++ == 0) {
    record.first_step_time = clock.true_seconds() - record.start;
    record.first_step = offset;
  }
  take_point();
}

void watched_adjust(ocx* o, double offset, double duration, double frequency) {
  take_point();
  client_adjust(o, offset, duration, frequency);
  take_point();
}

}  // namespace

void SimWatch_Waits() {
  timebase_sleep = TB_Sleep;
  TB_Sleep = watched_wait;
}

void SimWatch_Start(const watched_clock& c, double wander_sd, std::uint64_t seed) {
  clock = c;
  record = run_record{};
  record.start = clock.true_seconds();
  wander.sd = wander_sd;
  wander.next_second = 1.0;
  wander.random.seed(seed ^ 0x9e3779b97f4a7c15u);  // not the network's sequence
  client_sleep = TB_Sleep;
  client_step = TB_Step;
  client_adjust = TB_Adjust;
  TB_Sleep = watched_sleep;
  TB_Step = watched_step;
  TB_Adjust = watched_adjust;
}

void SimWatch_Look() { take_point(); }

const run_record& SimWatch_Record() { return record; }

}  // namespace veltor
