// The keeping loop of a run without SYNC, on the fake clock with a modelled
// free-running clock under it: it learns the rate and steps only at start-up,
// stays within the timebase's rate limit, steps a jump only once it lasts,
// and leaves blunt measurements alone; it runs at a rate kept from an
// earlier run from its start-up on, holds a noisy clock closer with it, and
// drops it when the samples contradict it. The combiner of such a run ages
// its samples out.
#include "discipline/pll_keep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "discipline/combine_delta.h"
#include "discipline/pll_std.h"
#include "tests/discipline/trace_capture.h"
#include "tests/support/fake_clock.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

using testing::fake_clock;
using testing::fake_clock_advance;

// A clock off by x0 at the start and running off by rate, under what the
// loop asks for: steps at once, and each adjustment's slew and rate until
// the next adjustment replaces it (as the timebases carry them out).
class KeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_fake_clock(1e6);
    PLL_Init();
    PLL_Reset();
    PLL_Keep();
  }
  void TearDown() override {
    for (param_row* r = pll_keep_param_table; r->name != nullptr; r++)
      *r->value = r->default_value;
    PLL_Reset();
  }
  // A fresh loop and clock within one test, for the next of its cases.
  void restart() {
    TearDown();
    SetUp();
    t = 0;
    adjust_times.clear();
  }

  // The clock's offset now (true time t since the start), the steps and the
  // adjustments so far included.
  double offset() const {
    double x = x0 + rate * t + jumps;
    for (double s : fake_clock.steps) x += s;
    for (std::size_t k = 0; k < fake_clock.adjusts.size(); k++) {
      const testing::fake_adjust& a = fake_clock.adjusts[k];
      double end = k + 1 < adjust_times.size() ? adjust_times[k + 1] : t;
      double el = end - adjust_times[k];
      x += a.frequency * el;
      if (a.duration > 0) x += a.offset * std::fmin(el, a.duration) / a.duration;
    }
    return x;
  }

  // One measurement of the clock, `noise` off, after `dt` seconds.
  void sample(double dt, double noise = 0.0, double weight = 5000) {
    t += dt;
    fake_clock_advance(dt);
    std::size_t before = fake_clock.adjusts.size();
    PLL(nullptr, offset() + noise, weight);
    if (fake_clock.adjusts.size() > before) adjust_times.push_back(t);
  }

  // The client's polls: 1, 2, 4 ... 32 s apart, then every `period` s.
  void run(double until, double period = 64, double noise = 0.0) {
    double dt = 1;
    int k = 0;
    while (t < until) {
      sample(dt, (k++ % 2 ? noise : -noise));
      dt = dt < 32 ? dt * 2 : period;
    }
  }

  double x0 = 0.1, rate = 0, jumps = 0, t = 0;
  std::vector<double> adjust_times;
  testing::trace_capture trace;
};

struct rate_case {
  double rate;
  double noise;  // alternating, either way
};

TEST_F(KeepTest, LearnsTheRateAndStepsOnlyAtStartUp) {
  const rate_case cases[] = {
      {100e-6, 0}, {-100e-6, 0}, {500e-6, 0}, {-900e-6, 0}, {20e-6, 50e-6}, {500e-6, 50e-6},
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rate) + " noise " + ::testing::PrintToString(c.noise));
    restart();
    rate = c.rate;
    sample(0.0);
    run(2400, 64, c.noise);
    ASSERT_EQ(fake_clock.steps.size(), 1u);
    EXPECT_NEAR(fake_clock.steps[0], -(0.1 + c.rate * 3), 1e-4 + c.noise);
    EXPECT_TRUE(PLL_Synchronized());
    ASSERT_FALSE(fake_clock.adjusts.empty());
    EXPECT_NEAR(fake_clock.adjusts.back().frequency, -c.rate, 0.05e-6 + c.noise / 1000);
    EXPECT_LT(std::fabs(offset()), 1e-5 + c.noise);
  }
}

TEST_F(KeepTest, AsksForNoRateBeyondTheLimit) {
  for (double r : {990e-6, -1500e-6}) {
    SCOPED_TRACE(r);
    restart();
    rate = r;
    x0 = 0.01;
    sample(0.0);
    run(1200, 16);
    ASSERT_FALSE(fake_clock.adjusts.empty());
    for (const testing::fake_adjust& a : fake_clock.adjusts) {
      EXPECT_LE(std::fabs(a.frequency), TB_RATE_LIMIT);
      double slew = a.duration > 0 ? a.offset / a.duration : 0.0;
      EXPECT_LE(std::fabs(a.frequency + slew), TB_RATE_LIMIT * (1 + 1e-12));
    }
  }
}

// A lock on 100 ppm, then the clock jumps by `jump`: a jump that lasts is
// stepped once, after pll_keep_step_after; the rate learnt stays.
TEST_F(KeepTest, StepsAJumpOnlyOnceItLasts) {
  rate = 100e-6;
  sample(0.0);
  run(1200);
  ASSERT_EQ(fake_clock.steps.size(), 1u);
  double learnt = fake_clock.adjusts.back().frequency;

  jumps = 3.0;
  sample(64);
  EXPECT_EQ(fake_clock.steps.size(), 1u) << "stepped at the first far measurement";
  sample(30);  // 30 s on: not yet lasted 60 s
  EXPECT_EQ(fake_clock.steps.size(), 1u);
  sample(34);
  ASSERT_EQ(fake_clock.steps.size(), 2u);
  EXPECT_NEAR(fake_clock.steps[1], -3.0, 1e-3);
  run(t + 640);
  EXPECT_EQ(fake_clock.steps.size(), 2u);
  EXPECT_NEAR(fake_clock.adjusts.back().frequency, learnt, 0.05e-6);
  EXPECT_LT(std::fabs(offset()), 1e-5);
}

TEST_F(KeepTest, OneFarMeasurementIsNoJump) {
  rate = -100e-6;
  sample(0.0);
  run(1200);
  std::size_t adjusts = fake_clock.adjusts.size();
  double learnt = fake_clock.adjusts.back().frequency;
  t += 64;
  fake_clock_advance(64);
  PLL(nullptr, offset() + 0.5, 5000);  // one reply half a second off
  EXPECT_EQ(fake_clock.adjusts.size(), adjusts) << "the far offset was slewed";
  run(t + 640);
  EXPECT_EQ(fake_clock.steps.size(), 1u);
  EXPECT_NEAR(fake_clock.adjusts.back().frequency, learnt, 0.05e-6);
}

TEST_F(KeepTest, BluntMeasurementsChangeNothing) {
  rate = 100e-6;
  sample(0.0);
  run(600);
  std::size_t adjusts = fake_clock.adjusts.size();
  for (double w : {1.0, 3.0}) {
    sample(64, 0.0, w);
    EXPECT_EQ(fake_clock.adjusts.size(), adjusts) << w;
  }
  EXPECT_EQ(fake_clock.steps.size(), 1u);
}

TEST_F(KeepTest, AClockCloseEnoughIsNotStepped) {
  x0 = 0.0005;
  rate = 100e-6;
  sample(0.0);
  run(1200);
  EXPECT_TRUE(fake_clock.steps.empty());
  EXPECT_TRUE(PLL_Synchronized());
  EXPECT_LT(std::fabs(offset()), 1e-5);
}

// A clock that did not advance, or went back (set from outside), gives no
// time to slew over: nothing is asked of the timebase, and the loop goes on.
TEST_F(KeepTest, AClockThatDidNotAdvanceIsNoSlew) {
  rate = 100e-6;
  sample(0.0);
  run(600);
  std::size_t adjusts = fake_clock.adjusts.size();
  for (double back : {0.0, -30.0}) {
    SCOPED_TRACE(back);
    fake_clock_advance(back);
    PLL(nullptr, offset(), 5000);
    EXPECT_EQ(fake_clock.adjusts.size(), adjusts);
    fake_clock_advance(-back);
  }
  run(t + 640);
  EXPECT_EQ(fake_clock.steps.size(), 1u);
  EXPECT_LT(std::fabs(offset()), 1e-5);
}

// --- Noisy paths, changing rates, seeds ----------------------------------------------

// A path of 10 ms each way with 2 ms of normal jitter: each offset is off by
// about 1.4 ms, and the combiner's weight is about 2 / 20 ms.
constexpr double NOISY_SD = 1.4e-3;
constexpr double NOISY_WEIGHT = 100;

class KeepNoisyTest : public KeepTest {
 protected:
  // The client's ramp, then a poll every 16 s while the loop is not settled
  // (as it asks the peer set), every 64 s once it is; the largest offset
  // from the first adjustment on is kept.
  void run_noisy(double until) {
    double dt = 1;
    while (t < until) {
      sample(dt, noise(rng), NOISY_WEIGHT);
      if (!fake_clock.adjusts.empty()) largest = std::fmax(largest, std::fabs(offset()));
      dt = dt < 16 ? dt * 2 : (PLL_Keep_Settled() ? 64 : 16);
    }
  }
  std::mt19937 rng{7};
  std::normal_distribution<double> noise{0.0, NOISY_SD};
  double largest = 0;
};

// Samples 1-4 s apart on this path say nothing of the rate: the rate the
// clock is run at stays far off the timebase's bound from the start-up on,
// and the line through later samples brings it to the clock's own.
TEST_F(KeepNoisyTest, NoisyStartUpKeepsTheRateOffTheBound) {
  for (double r : {100e-6, -200e-6}) {
    SCOPED_TRACE(r);
    restart();
    largest = 0;
    rate = r;
    x0 = 0.2;
    sample(0.0, noise(rng), NOISY_WEIGHT);
    run_noisy(1800);
    ASSERT_FALSE(fake_clock.adjusts.empty());
    for (const testing::fake_adjust& a : fake_clock.adjusts)
      EXPECT_LT(std::fabs(a.frequency + r), 150e-6) << "a rate far from the clock's own";
    EXPECT_NEAR(PLL_Keep_Rate(), -r, 3e-6);
    EXPECT_LT(largest, 4e-3);
    EXPECT_TRUE(PLL_Keep_Settled());
  }
}

// A clock days off on a noisy path is stepped at once, before the start-up
// knows the path well enough to decide (up to 75 s), and the decision
// steps again only by what is left beyond a millisecond: what the clock's
// own rate made of the wait, and the noise.
TEST_F(KeepNoisyTest, AClockDaysOffIsSteppedBeforeTheStartUpDecides) {
  rate = 100e-6;
  x0 = -3 * 86400.0;
  sample(0.0, noise(rng), NOISY_WEIGHT);
  for (double dt : {1.0, 2.0}) sample(dt, noise(rng), NOISY_WEIGHT);
  ASSERT_EQ(fake_clock.steps.size(), 1u) << "not stepped by t = 3 s";
  EXPECT_LT(std::fabs(offset()), 5e-3);
  EXPECT_FALSE(pll_keep_decided()) << "decided on three noisy samples";
  run_noisy(600);
  EXPECT_TRUE(pll_keep_decided());
  EXPECT_LE(fake_clock.steps.size(), 2u);
  for (std::size_t k = 1; k < fake_clock.steps.size(); k++)
    EXPECT_LT(std::fabs(fake_clock.steps[k]), rate * 80 + 3e-3);
  EXPECT_LT(largest, 5e-3);
}

// One measurement far sharper than all before it (both ways of a noisy path
// near nothing) is one measurement: it once carried the line alone, which
// could then not be fitted, so that a change of the rate after it went
// unlearnt for the whole window.
TEST_F(KeepNoisyTest, OneFarSharperMeasurementDoesNotCarryTheLine) {
  rate = 100e-6;
  x0 = 0.2;
  sample(0.0, noise(rng), NOISY_WEIGHT);
  run_noisy(3600);
  ASSERT_TRUE(PLL_Keep_Settled());
  sample(64, 0.0, 1e8);
  rate += 10e-6;
  jumps -= 10e-6 * t;  // the offset goes on from where it is
  run_noisy(t + 3600);
  EXPECT_NEAR(PLL_Keep_Rate(), -rate, 1e-6) << "the new rate is not learnt";
}

// A seed kept from an earlier run is the rate from the start-up decision on;
// a wrong one is overruled once the samples show it.
TEST_F(KeepNoisyTest, SeedIsUsedAndOverruledWhenWrong) {
  rate = 100e-6;
  PLL_Keep_Seed_Rate(-100e-6);
  sample(0.0, noise(rng), NOISY_WEIGHT);
  while (fake_clock.adjusts.empty()) sample(1.0, noise(rng), NOISY_WEIGHT);
  EXPECT_NEAR(fake_clock.adjusts[0].frequency, -100e-6, 1e-6) << "the seed is not the rate";
  EXPECT_FALSE(PLL_Keep_Settled());
  run_noisy(900);
  EXPECT_LT(largest, 2e-3);

  restart();
  PLL_Keep_Seed_Rate(-20e-6);  // the clock ran 80 ppm slower then
  sample(0.0, noise(rng), NOISY_WEIGHT);
  run_noisy(1800);
  EXPECT_NEAR(PLL_Keep_Rate(), -100e-6, 3e-6) << "the wrong seed is kept";
}

// The clock's rate steps by 10, 30 and -100 ppm (a busy host, a warming
// laptop) on a sharp path: the loop is told within three samples, polling
// sooner once the first far one came, and the clock stays within what two
// polls of the new rate make.
TEST_F(KeepTest, RateStepIsCaughtWithinThreeSamples) {
  for (double change : {10e-6, 30e-6, -100e-6}) {
    SCOPED_TRACE(change);
    restart();
    jumps = 0;
    rate = 20e-6;
    sample(0.0);
    run(3600, 64, 20e-6);
    ASSERT_TRUE(PLL_Keep_Settled());
    rate += change;
    jumps -= change * t;  // the offset goes on from where it is
    double largest = 0;
    for (double dt : {64.0, 16.0, 16.0}) {
      sample(dt, 0.0);
      largest = std::fmax(largest, std::fabs(offset()));
    }
    EXPECT_NEAR(PLL_Keep_Rate(), -rate, 3e-6) << "the new rate is not learnt";
    run(t + 1200, 64);
    EXPECT_LT(largest, std::fabs(change) * 100 + 2e-4);
    EXPECT_LT(std::fabs(offset()), 1e-4);
    EXPECT_EQ(fake_clock.steps.size(), 1u);
  }
}

TEST_F(KeepTest, ResetLeavesKeeping) {
  PLL_Reset();
  EXPECT_FALSE(PLL_Keeping());
}

// The combiner of a keeping run: a source that has not delivered for longer
// than pll_keep_sample_age stops voting; without keeping it votes on.
std::vector<double> combined;
void record_pll(ocx*, double offset, double) { combined.push_back(offset); }

TEST_F(KeepTest, CombinerAgesSamplesOutWhileKeeping) {
  for (bool keeping : {true, false}) {
    SCOPED_TRACE(keeping);
    SetUp();
    if (!keeping) PLL_Reset();
    PLL = record_pll;
    combine_delta* cd = CD_New();
    cd_basis* sharp = CD_AddSource(cd, "sharp", "127.0.0.2");
    cd_basis* blunt = CD_AddSource(cd, "blunt", "127.0.0.3");
    sharp->func(nullptr, sharp, 1.0, -0.001, 0.0, 0.001);
    fake_clock_advance(param_pll_keep_sample_age);
    blunt->func(nullptr, blunt, 1.0, 0.002, 0.005, 0.010);
    EXPECT_EQ(combined.back(), 0.0) << "a sample just at the age still votes";
    fake_clock_advance(1.0);
    blunt->func(nullptr, blunt, 1.0, 0.002, 0.005, 0.010);
    EXPECT_EQ(combined.back(), keeping ? 0.005 : 0.0);
  }
}

// On a path of queues the combiner weighs a keeping run's sample by its
// width beyond the least its server gave, so that the sharpest samples
// count most; where the widths spread evenly, by its whole width, as ever.
// Each source gets 200 samples 64 s apart, 40 ms wide plus the delays
// (exponential ones of 5 ms on average each way, or 10 ms +- 2.8 ms).
std::vector<double> weights;
void record_weight(ocx*, double, double weight) { weights.push_back(weight); }

TEST_F(KeepTest, CombinerWeighsTheSharpestMostOnPathsOfQueues) {
  std::mt19937 draw(3);
  std::exponential_distribution<double> queue(1 / 0.005);
  std::normal_distribution<double> even(0.0, 0.0028);
  for (bool queues : {true, false}) {
    SCOPED_TRACE(queues);
    PLL = record_weight;
    combine_delta* cd = CD_New();
    cd_basis* b = CD_AddSource(cd, "server", "127.0.0.2");
    double least = 1, whole_least = 0, weight_least = 0, whole_wide = 0, weight_wide = 0;
    for (int k = 0; k < 200; k++) {
      fake_clock_advance(64);
      double w = 0.040 + (queues ? queue(draw) + queue(draw) : 0.010 + even(draw));
      b->func(nullptr, b, 1.0, -w / 2, 0.0, w / 2);
      if (k < 150) continue;
      if (w < least) least = w, whole_least = 2 / w, weight_least = weights.back();
      if (w > 0.055) whole_wide = 2 / w, weight_wide = weights.back();
    }
    ASSERT_GT(whole_wide, 0) << "no wide sample drawn";
    if (queues) {
      EXPECT_GT(weight_least, 3 * whole_least) << "the sharpest sample weighs as its width";
      EXPECT_LT(weight_wide / weight_least, 0.5 * whole_wide / whole_least);
    } else {
      EXPECT_NEAR(weight_least, whole_least, 0.002);  // the score's floor beside
      EXPECT_NEAR(weight_wide, whole_wide, 0.002);
    }
    CD_RemoveSource(b);
  }
}

// --- A rate kept from an earlier run ---------------------------------------------------

// A clock 100 ppm fast, 50 ms off at the start, measured with normal noise
// (the same draws in every run) at the client's polls, 1, 2, 4 ... 32 s
// apart, then every `period` s; the weight is the combiner's for such noise.
class KeepSeedTest : public KeepTest {
 protected:
  void SetUp() override {
    KeepTest::SetUp();
    x0 = 0.05;
    rate = 100e-6;
  }
  // Runs until `until`; the largest offset from `from` on.
  double run_seeded(double until, double noise, double period = 64, double from = 0) {
    const double weight = std::fmin(5000, 1 / noise);
    std::mt19937 draw(1);
    std::normal_distribution<double> normal(0.0, noise);
    double dt = 1, largest = 0;
    while (t < until) {
      sample(dt, normal(draw), weight);
      if (t >= from) largest = std::fmax(largest, std::fabs(offset()));
      dt = dt < 32 ? dt * 2 : period;
    }
    return largest;
  }
};

TEST_F(KeepSeedTest, RunsAtTheKeptRateFromItsStartUpDecision) {
  PLL_Keep_Seed_Rate(-99.874e-6);
  EXPECT_EQ(PLL_Keep_Rate(), 0.0);
  run_seeded(40, 0.002);  // a noisy start-up decides within 30 s
  ASSERT_FALSE(fake_clock.adjusts.empty());
  // Its 30 s of noisy samples move a kept rate by a small part of its error.
  EXPECT_NEAR(fake_clock.adjusts.front().frequency, -99.874e-6, 0.05e-6);
  EXPECT_DOUBLE_EQ(PLL_Keep_Rate(), fake_clock.adjusts.back().frequency);
}

TEST_F(KeepSeedTest, AKeptRateHoldsANoisyClockCloserAtFirst) {
  const double noise = 0.002;
  double fresh = run_seeded(600, noise, 16, 60);
  restart();
  PLL_Keep_Seed_Rate(-rate);
  double kept = run_seeded(600, noise, 16, 60);
  EXPECT_LT(kept, fresh / 2) << "fresh " << fresh << " kept " << kept;
  EXPECT_NEAR(PLL_Keep_Rate(), -rate, 1e-6);
}

TEST_F(KeepSeedTest, AKeptRateThatTheSamplesContradictGoes) {
  PLL_Keep_Seed_Rate(-50e-6);  // the clock runs 100 ppm fast, not 50
  run_seeded(2400, 20e-6);
  EXPECT_NEAR(PLL_Keep_Rate(), -rate, 0.1e-6);
  EXPECT_EQ(fake_clock.steps.size(), 1u);
}

TEST_F(KeepSeedTest, SettlesOnceTheRateIsLearntWithinTheNoiseAllowed) {
  run_seeded(30, 20e-6);
  EXPECT_FALSE(PLL_Keep_Settled()) << "a few start-up samples tell no rate";
  run_seeded(1200, 20e-6);
  EXPECT_TRUE(PLL_Keep_Settled());
  restart();
  run_seeded(1200, 0.005);
  EXPECT_FALSE(PLL_Keep_Settled()) << "5 ms of noise tell the rate only over longer";
}

}  // namespace
}  // namespace veltor
