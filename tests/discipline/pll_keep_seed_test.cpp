// The keeping loop started from a kept rate, on the fake clock over a
// modelled clock 100 ppm fast whose offsets come with noise: it runs at the
// kept rate from its start-up decision on, holds the clock closer than a
// loop that learns the rate afresh, drops a kept rate that the samples
// contradict, and says when its own rate can be trusted.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "discipline/pll_keep.h"
#include "discipline/pll_std.h"
#include "tests/support/fake_clock.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

using testing::fake_clock;

constexpr double RATE = 100e-6;  // the clock's own rate: 100 ppm fast

// The clock's offset over the steps and adjustments the loop asked for, as
// the timebases carry them out; measured every `period` s after a start-up
// ramp, with a noise of normal spread `noise`, the same in every run.
class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_fake_clock(1e6);
    PLL_Init();
    PLL_Reset();
    PLL_Keep();
  }
  void TearDown() override { PLL_Reset(); }

  double offset() const {
    double x = 0.05 + RATE * t;
    for (double s : fake_clock.steps) x += s;
    for (std::size_t k = 0; k < fake_clock.adjusts.size(); k++) {
      const testing::fake_adjust& a = fake_clock.adjusts[k];
      double end = k + 1 < times.size() ? times[k + 1] : t;
      double el = end - times[k];
      x += a.frequency * el;
      if (a.duration > 0) x += a.offset * std::fmin(el, a.duration) / a.duration;
    }
    return x;
  }
  // Runs until `until`; the largest offset from `from` on. The
  // weight is the combiner's for such noise (about 2 / round trip).
  double run(double until, double noise, double period = 64, double from = 0) {
    const double weight = std::fmin(5000, 1 / noise);
    double dt = 1, largest = 0;
    std::mt19937 draw(1);
    std::normal_distribution<double> normal(0.0, noise);
    while (t < until) {
      t += dt;
      testing::fake_clock_advance(dt);
      std::size_t before = fake_clock.adjusts.size();
      if (t >= from) largest = std::fmax(largest, std::fabs(offset()));
      PLL(nullptr, offset() + normal(draw), weight);
      if (fake_clock.adjusts.size() > before) times.push_back(t);
      dt = dt < 32 ? dt * 2 : period;
    }
    return largest;
  }

  double t = 0;
  std::vector<double> times;
};

TEST_F(SeedTest, RunsAtTheKeptRateFromItsStartUpDecision) {
  PLL_Keep_Seed_Rate(-99.874e-6);
  EXPECT_EQ(PLL_Keep_Rate(), 0.0);
  run(40, 0.002);  // a noisy start-up decides within 30 s
  ASSERT_FALSE(fake_clock.adjusts.empty());
  // Its 30 s of noisy samples move a kept rate by a small part of its error.
  EXPECT_NEAR(fake_clock.adjusts.front().frequency, -99.874e-6, 0.05e-6);
  EXPECT_DOUBLE_EQ(PLL_Keep_Rate(), fake_clock.adjusts.back().frequency);
}

TEST_F(SeedTest, AKeptRateHoldsANoisyClockCloserAtFirst) {
  const double noise = 0.002;
  double fresh = run(600, noise, 16, 60);
  TearDown();
  SetUp();
  t = 0;
  times.clear();
  PLL_Keep_Seed_Rate(-RATE);
  double kept = run(600, noise, 16, 60);
  EXPECT_LT(kept, fresh / 2) << "fresh " << fresh << " kept " << kept;
  EXPECT_NEAR(PLL_Keep_Rate(), -RATE, 1e-6);
}

TEST_F(SeedTest, AKeptRateThatTheSamplesContradictGoes) {
  PLL_Keep_Seed_Rate(-50e-6);  // the clock runs 100 ppm fast, not 50
  run(2400, 20e-6);
  EXPECT_NEAR(PLL_Keep_Rate(), -RATE, 0.1e-6);
  EXPECT_EQ(fake_clock.steps.size(), 1u);
}

TEST_F(SeedTest, SettlesOnceTheRateIsLearntWithinTheNoiseAllowed) {
  run(30, 20e-6);
  EXPECT_FALSE(PLL_Keep_Settled()) << "a few start-up samples tell no rate";
  run(1200, 20e-6);
  EXPECT_TRUE(PLL_Keep_Settled());
  TearDown();
  SetUp();
  t = 0;
  times.clear();
  run(1200, 0.005);
  EXPECT_FALSE(PLL_Keep_Settled()) << "5 ms of noise tell the rate only over longer";
}

}  // namespace
}  // namespace veltor
