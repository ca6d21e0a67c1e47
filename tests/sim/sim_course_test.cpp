// Not on AROS: the simulator, which exists only over the stand-in.
#include "sim/sim_course.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veltor {
namespace {

using course = std::vector<error_point>;

TEST(SimCourse, SettledFromTheLastCrossingOfTheBound) {
  struct {
    const char* what;
    course c;
    double expect;
  } cases[] = {
      {"comes inside halfway", {{0, 2e-3}, {10, 0.0}}, 5.0},
      {"crosses zero on the way", {{0, 2e-3}, {10, -0.5e-3}}, 4.0},
      {"from below", {{0, -3e-3}, {4, 0.0}}, 8.0 / 3.0},
      {"a step jumps inside", {{0, 0.3}, {2, 0.3}, {2, 2e-4}, {10, 1e-4}}, 2.0},
      {"leaves and comes back", {{0, 0.0}, {5, 2e-3}, {15, 0.0}}, 10.0},
      {"always inside", {{1, 1e-4}, {10, -1e-4}}, 1.0},
      {"outside at the end", {{0, 0.0}, {10, 2e-3}}, -1.0},
      {"no course", {}, -1.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(Sim_SettledFrom(k.c, 1e-3), k.expect, 1e-12);
  }
}

TEST(SimCourse, StatsIntegrateEachPieceExactly) {
  // A ramp from 0 to x has the RMS x / sqrt(3), whatever its length.
  error_stats ramp = Sim_StatsFrom({{0, 0.0}, {10, 3e-6}}, 0.0);
  EXPECT_NEAR(ramp.rms, 3e-6 / std::sqrt(3.0), 1e-18);
  EXPECT_DOUBLE_EQ(ramp.largest, 3e-6);
  // From halfway: the ramp from 5e-6 to 10e-6 only.
  error_stats half = Sim_StatsFrom({{0, 0.0}, {10, 10e-6}}, 5.0);
  EXPECT_NEAR(half.rms, std::sqrt((25.0 + 50.0 + 100.0) / 3.0) * 1e-6, 1e-18);
  EXPECT_DOUBLE_EQ(half.largest, 10e-6);
  // Time weights: 1 s at 4e-6 and 3 s at 0 give sqrt(16 / 4) = 2e-6.
  error_stats weighted = Sim_StatsFrom({{0, 4e-6}, {1, 4e-6}, {1, 0.0}, {4, 0.0}}, 0.0);
  EXPECT_NEAR(weighted.rms, 2e-6, 1e-18);
  EXPECT_DOUBLE_EQ(weighted.largest, 4e-6);
}

TEST(SimCourse, AJumpAtTheStartCountsWithItsValueAfter) {
  course c = {{0, 0.3}, {2, 0.3}, {2, 2e-4}, {10, 1e-4}};
  error_stats st = Sim_StatsFrom(c, 2.0);
  EXPECT_DOUBLE_EQ(st.largest, 2e-4);
  EXPECT_NEAR(st.rms, std::sqrt((4.0 + 2.0 + 1.0) / 3.0) * 1e-4, 1e-16);
  EXPECT_DOUBLE_EQ(Sim_StatsFrom(c, 1.0).largest, 0.3);
}

// The share of the time within 1 ms, found exactly on each straight piece:
// no extra points bias it, however many there are.
TEST(SimCourse, ShareWithinTheBoundWeighsTime) {
  struct {
    const char* what;
    course c;
    double from, expect;
  } cases[] = {
      {"a ramp out of the bound halfway", {{0, 0.0}, {10, 2e-3}}, 0.0, 0.5},
      {"through zero, both sides", {{0, -2e-3}, {8, 2e-3}}, 0.0, 0.5},
      {"a jump out: 1 s in, 3 s out", {{0, 0.0}, {1, 0.0}, {1, 5e-3}, {4, 5e-3}}, 0.0, 0.25},
      {"many points on the part inside weigh nothing more",
       {{0, 0.0}, {0.1, 0.0}, {0.2, 0.0}, {0.3, 0.0}, {1, 0.0}, {1, 5e-3}, {4, 5e-3}}, 0.0, 0.25},
      {"from halfway up the ramp", {{0, 0.0}, {10, 2e-3}}, 2.5, 2.5 / 7.5},
      {"flat on the bound counts as within", {{0, 1e-3}, {5, 1e-3}}, 0.0, 1.0},
      {"only while it crosses", {{0, 3e-3}, {5, -3e-3}, {5, 4e-3}, {9, 4e-3}}, 0.0, 5.0 / 27.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(Sim_StatsFrom(k.c, k.from, 1e-3).within, k.expect, 1e-12);
  }
}

// A sawtooth that rises 100 us a second and is set back every 2.5 s: the
// course has its corners only, the whole seconds lie on its teeth.
TEST(SimCourse, EverySecondLiesOnTheCourse) {
  course c = {{0.5, 1e-4}, {2.5, 3e-4}, {2.5, 0.5e-4}, {5.0, 3e-4}, {5.0, 0.0}, {6.2, 1.2e-4}};
  std::vector<error_point> s = Sim_EverySecond(c);
  double expect[][2] = {{1, 1.5e-4}, {2, 2.5e-4}, {3, 1e-4}, {4, 2e-4}, {5, 0.0}, {6, 1e-4}};
  ASSERT_EQ(s.size(), 6u);
  for (std::size_t i = 0; i < s.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].t, expect[i][0]);
    EXPECT_NEAR(s[i].error, expect[i][1], 1e-15);
  }
  EXPECT_TRUE(Sim_EverySecond({}).empty());
}

}  // namespace
}  // namespace veltor
