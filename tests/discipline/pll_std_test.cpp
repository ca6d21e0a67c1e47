// The standard PLL on the fake clock: start-up, settling, the gain bands, the
// slew clamp, the integrator, stiffening, and starting afresh after a step or
// when the clock did not advance.
#include "discipline/pll_std.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/discipline/trace_capture.h"
#include "tests/support/fake_clock.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

using testing::fake_clock;
using testing::fake_clock_advance;
using testing::fake_clock_set;

// The numbers of one "PLL" trace line.
struct pll_line {
  int mode;
  double dt, offset, weight, u, duration, integrator, p, i;
};

bool parse_pll(const std::string& text, pll_line* l) {
  char end = 0;
  int n = std::sscanf(text.c_str(), "PLL %d %lf %lf %lf -> %lf %lf %lf %lf %lf%c", &l->mode,
                      &l->dt, &l->offset, &l->weight, &l->u, &l->duration, &l->integrator,
                      &l->p, &l->i, &end);
  return n == 10 && end == '\n' && text.find('\n') == text.size() - 1;
}

class PllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PLL_Init();
    PLL_Reset();  // whatever an earlier test left, the next call starts
    testing::install_fake_clock(1e6);
  }
  void TearDown() override {
    for (param_row* r = pll_std_param_table; r->name != nullptr; r++)
      *r->value = r->default_value;
  }

  pll_line call(double offset, double weight) {
    PLL(nullptr, offset, weight);
    std::string text = trace.take();
    pll_line l{};
    EXPECT_TRUE(parse_pll(text, &l)) << text;
    return l;
  }

  // Start, settle and enter tracking with a sharp measurement of zero offset,
  // then one tracking call that reads the integrator. The last call is now.
  void reach_tracking(double weight = 200) {
    ASSERT_EQ(call(0.0, weight).mode, 1);
    fake_clock_advance(2.5);
    ASSERT_EQ(call(0.0, weight).mode, 2);
    fake_clock_advance(6.5);
    ASSERT_EQ(call(0.0, weight).mode, 3);
    tracking_start = testing::fake_clock_seconds();
    fake_clock_advance(1.0);
    ASSERT_EQ(call(0.0, weight).mode, 3);
    ASSERT_FALSE(fake_clock.adjusts.empty());
    integrator = fake_clock.adjusts.back().frequency;
    fake_clock.adjusts.clear();
  }

  testing::trace_capture trace;
  double tracking_start = 0;
  double integrator = 0;
};
// The program's first call needs a process of its own that has not called
// the loop yet: a death test's child.
using PllDeathTest = PllTest;

TEST_F(PllDeathTest, FirstCallOfTheProgramOnlyStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no earlier calls
  EXPECT_EXIT(
      {
        PLL(nullptr, 0.5, 1000.0);
        std::string text = trace.take();
        bool ok = text ==
                      "PLL 1 0.000e+00 5.000e-01 1.000e+03 -> 0.000e+00 0.000e+00 "
                      "0.000e+00 0.000e+00 0.000e+00\n" &&
                  fake_clock.steps.empty() && fake_clock.adjusts.empty();
        std::fputs(text.c_str(), stderr);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct startup_case {
  double rt, weight, offset;
  int mode;         // after the call
  bool stepped;
};

TEST_F(PllTest, StartupWaitsForTimeAndWeightAndStepsOnlyBeyondAMillisecond) {
  const startup_case cases[] = {
      {2.0, 10.0, 0.5, 1, false},       // exactly 2 s waits
      {2.001, 3.0, 0.5, 1, false},      // weight exactly 3 waits
      {2.001, 3.001, 0.001, 2, false},  // exactly 1 ms is not stepped
      {2.001, 3.001, -0.001, 2, false},
      {2.001, 3.001, 0.0011, 2, true},
      {2.001, 3.001, -0.5, 2, true},
  };
  for (const startup_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rt) + " " + ::testing::PrintToString(c.weight) +
                 " " + ::testing::PrintToString(c.offset));
    testing::install_fake_clock(1e6);
    PLL_Reset();
    ASSERT_EQ(call(0.0, 1.0).mode, 1);
    fake_clock_advance(c.rt);
    std::int32_t generation = TB_generation;
    pll_line l = call(c.offset, c.weight);
    EXPECT_EQ(l.mode, c.mode);
    EXPECT_EQ(l.offset, c.offset);
    if (c.stepped) {
      ASSERT_EQ(fake_clock.steps.size(), 1u);
      EXPECT_EQ(fake_clock.steps[0], -c.offset);
      EXPECT_EQ(TB_generation, generation + 1);
    } else {
      EXPECT_TRUE(fake_clock.steps.empty());
      EXPECT_EQ(TB_generation, generation);
    }
    EXPECT_TRUE(fake_clock.adjusts.empty());
  }
}

TEST_F(PllTest, SettlingLastsMoreThanSixSecondsThenSetsTheIntegralGain) {
  call(0.0, 1.0);
  fake_clock_advance(2.5);
  ASSERT_EQ(call(0.0, 200.0).mode, 2);
  fake_clock_advance(6.0);
  EXPECT_EQ(call(0.0, 200.0).mode, 2);  // exactly 6 s
  fake_clock_advance(0.001);
  EXPECT_EQ(call(0.0, 200.0).mode, 3);
  fake_clock_advance(64.0);
  pll_line l = call(0.001, 200.0);
  EXPECT_EQ(l.mode, 3);
  ASSERT_EQ(fake_clock.adjusts.size(), 1u);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].offset, -0.001 * 0.33);
  EXPECT_NEAR(l.i, 0.33 / 60, 1e-7);
}

struct band_case {
  double weight, p, i;
};

TEST_F(PllTest, GainBandsAtTheirBoundaries) {
  const band_case cases[] = {
      {1.0, 0.03, 0.0005},     {49.999, 0.03, 0.0005}, {50.0, 0.06, 0.001},
      {149.999, 0.06, 0.001},  {150.0, 0.33, 0.0055},  {1e6, 0.33, 0.0055},
  };
  reach_tracking();
  for (const band_case& c : cases) {
    SCOPED_TRACE(c.weight);
    fake_clock_advance(8.0);
    fake_clock.adjusts.clear();
    const double offset = 0.001;
    pll_line l = call(offset, c.weight);
    ASSERT_EQ(fake_clock.adjusts.size(), 1u);
    const testing::fake_adjust& a = fake_clock.adjusts[0];
    EXPECT_DOUBLE_EQ(a.offset, -offset * c.p);
    EXPECT_DOUBLE_EQ(a.duration, 8.0);
    EXPECT_NEAR(a.frequency - integrator, -offset * c.p * c.i, 1e-15);
    EXPECT_DOUBLE_EQ(l.p, c.p);
    EXPECT_NEAR(l.i, c.i, c.i * 1e-3);
    integrator = a.frequency;
  }
}

TEST_F(PllTest, LowBandSlewAndIntegrator) {
  reach_tracking();
  fake_clock_advance(64.0);
  pll_line l = call(0.1, 10.0);
  ASSERT_EQ(fake_clock.adjusts.size(), 1u);
  const testing::fake_adjust& a = fake_clock.adjusts[0];
  EXPECT_DOUBLE_EQ(a.offset, -0.003);
  EXPECT_DOUBLE_EQ(a.duration, 64.0);
  EXPECT_NEAR(a.frequency - integrator, -1.5e-6, 1e-18);
  EXPECT_EQ(l.mode, 3);
  EXPECT_DOUBLE_EQ(l.dt, 64.0);
  EXPECT_DOUBLE_EQ(l.u, -0.003);
  EXPECT_DOUBLE_EQ(l.duration, 64.0);
}

TEST_F(PllTest, SlewIsClampedButTheIntegratorIsNot) {
  reach_tracking();
  fake_clock_advance(10.2);
  call(1.0, 100.0);
  ASSERT_EQ(fake_clock.adjusts.size(), 1u);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].duration, 11.0);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].offset, -0.0055);
  EXPECT_NEAR(fake_clock.adjusts[0].frequency - integrator, -1.0 * 0.06 * 0.001, 1e-15);

  integrator = fake_clock.adjusts[0].frequency;
  fake_clock.adjusts.clear();
  fake_clock_advance(3.5);
  call(-1.0, 100.0);  // the other way: +0.06 clamped to 4 s worth
  ASSERT_EQ(fake_clock.adjusts.size(), 1u);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].duration, 4.0);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].offset, 0.002);
}

TEST_F(PllTest, AdaptiveGainsStiffenAfterTheCaptureTime) {
  reach_tracking();
  // Until the capture time the adaptive gains hold.
  fake_clock_advance(tracking_start + 300.0 - testing::fake_clock_seconds());
  EXPECT_DOUBLE_EQ(call(0.0, 200.0).p, 0.33);
  // A fixed band in between does not stiffen.
  fake_clock_advance(36.0);
  EXPECT_DOUBLE_EQ(call(0.0, 10.0).p, 0.03);
  // rt 400, dt 64.
  fake_clock_advance(64.0);
  fake_clock.adjusts.clear();
  const double shrink = std::pow(0.999, 64.0);
  call(0.001, 200.0);
  ASSERT_EQ(fake_clock.adjusts.size(), 1u);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].offset, -0.001 * 0.33 * shrink);
  EXPECT_NEAR(fake_clock.adjusts[0].frequency - integrator,
              -0.001 * (0.33 * shrink) * (0.0055 * shrink), 1e-15);
}

TEST_F(PllTest, StiffeningStopsOnceTheLimitIsPassed) {
  param_pll_std_p_limit = 0.32;
  reach_tracking();
  fake_clock_advance(tracking_start + 364.0 - testing::fake_clock_seconds());
  call(0.0, 10.0);
  fake_clock_advance(64.0);
  const double once = 0.33 * std::pow(0.999, 64.0);  // below 0.32 after one stiffening
  call(0.001, 200.0);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts.back().offset, -0.001 * once);
  fake_clock_advance(64.0);
  call(0.001, 200.0);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts.back().offset, -0.001 * once);
}

TEST_F(PllTest, AStepRestartsInStateOneAndKeepsTheIntegrator) {
  reach_tracking(100.0);
  fake_clock_advance(16.0);
  call(0.01, 100.0);  // moves the integrator
  integrator = fake_clock.adjusts.back().frequency;
  ASSERT_NE(integrator, 0.0);

  TB_Step(nullptr, 0.25);
  fake_clock.adjusts.clear();
  fake_clock_advance(1.0);
  pll_line l = call(0.002, 200.0);
  EXPECT_EQ(l.mode, 1);
  EXPECT_EQ(l.dt, 0.0);
  EXPECT_EQ(l.u, 0.0);
  EXPECT_NEAR(l.integrator, integrator, std::fabs(integrator) * 1e-3);
  EXPECT_TRUE(fake_clock.adjusts.empty());

  // The PLL's own step: the line after it shows state 2, the next call starts.
  fake_clock_advance(2.5);
  EXPECT_EQ(call(0.002, 200.0).mode, 2);
  ASSERT_EQ(fake_clock.steps.size(), 2u);
  EXPECT_EQ(fake_clock.steps[1], -0.002);
  fake_clock_advance(1.0);
  EXPECT_EQ(call(0.0, 200.0).mode, 1);
  fake_clock_advance(2.5);
  EXPECT_EQ(call(0.0005, 200.0).mode, 2);  // within 1 ms now: no second step
  EXPECT_EQ(fake_clock.steps.size(), 2u);
  fake_clock_advance(6.5);
  EXPECT_EQ(call(0.0, 200.0).mode, 3);

  // Tracking again with the initial gains and the kept integrator.
  fake_clock_advance(4.0);
  call(0.001, 200.0);
  ASSERT_EQ(fake_clock.adjusts.size(), 1u);
  EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].offset, -0.001 * 0.33);
  EXPECT_NEAR(fake_clock.adjusts[0].frequency - integrator, -0.001 * 0.33 * 0.0055, 1e-15);
}

TEST_F(PllTest, AClockThatDidNotAdvanceStartsAfresh) {
  const double moves[] = {-3600.0, 0.0};  // set back by someone, or no time passed
  for (double move : moves) {
    SCOPED_TRACE(move);
    reach_tracking();
    fake_clock_advance(move);
    pll_line l = call(0.01, 200.0);
    EXPECT_EQ(l.mode, 1);
    EXPECT_EQ(l.dt, 0.0);
    EXPECT_EQ(l.u, 0.0);
    EXPECT_EQ(l.p, 0.0);
    EXPECT_TRUE(fake_clock.adjusts.empty());
    EXPECT_TRUE(fake_clock.steps.empty());
    // And it goes on from there as after any start.
    fake_clock_advance(2.5);
    EXPECT_EQ(call(0.0, 200.0).mode, 2);
    fake_clock_advance(6.5);
    EXPECT_EQ(call(0.0, 200.0).mode, 3);
    fake_clock_advance(2.0);
    call(0.001, 200.0);
    ASSERT_EQ(fake_clock.adjusts.size(), 1u);
    EXPECT_DOUBLE_EQ(fake_clock.adjusts[0].offset, -0.001 * 0.33);
    testing::install_fake_clock(1e6);
    PLL_Reset();
  }
}

}  // namespace
}  // namespace veltor
