#include "time/time_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/mem.h"
#include "time/todo.h"

namespace veltor {
namespace {

int stop_job(ocx*, todolist*, void*) { return TODO_STOP; }

double seconds_of(const timestamp* t) {
  timestamp zero;
  TS_Nanosec(&zero, 0, 0);
  return TS_Diff(t, &zero);
}

double sim_seconds() {
  timestamp now;
  TB_Now(&now);
  return seconds_of(&now);
}

// Every test starts a fresh list on a fresh simulated clock. The model's
// frequency error and slew live on in module state, so the fixture clears the
// slew and every test that bumps the frequency takes the bump back.
class TimeSim : public ::testing::Test {
 protected:
  void SetUp() override {
    tdl = TODO_NewList();
    Time_Sim(tdl);
    TB_Adjust(nullptr, 0.0, 0.0, 0.0);
    delta0 = Time_Sim_delta;
  }
  void TearDown() override {
    ArgTracefile(nullptr);
    freeall();
  }

  // Runs the scheduler until simulated time t; ticks due at t itself come
  // after the stop, because they are queued again behind it.
  void run_until(double t) {
    timestamp when;
    TS_Double(&when, t);
    todo* stop = TODO_ScheduleAbs(tdl, stop_job, nullptr, &when, 0.0, "STOP");
    ASSERT_EQ(TODO_Run(nullptr, tdl), TODO_STOP);
    TODO_Cancel(tdl, &stop);
    EXPECT_DOUBLE_EQ(sim_seconds(), t);
  }

  std::string run_traced_until(double t) {
    ArgTracefile("-");
    ::testing::internal::CaptureStdout();
    run_until(t);
    std::string out = ::testing::internal::GetCapturedStdout();
    ArgTracefile(nullptr);
    return out;
  }

  double drift() const { return Time_Sim_delta - delta0; }

  todolist* tdl = nullptr;
  double delta0 = 0.0;
};

TEST_F(TimeSim, StartsAtOneMillionSecondsWithTheTickDue) {
  timestamp now;
  TB_Now(&now);
  EXPECT_EQ(now.magic, TIMESTAMP_MAGIC);
  EXPECT_EQ(now.sec, 1000000u);
  EXPECT_EQ(now.fraction, 0u);
  const todo* first = tdl->jobs.first;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "SIMPLL");
  EXPECT_EQ(first->repeat, 1.0);
  EXPECT_EQ(TS_Diff(&first->when, &now), 0.0);

  timestamp* fresh = TB_Now(nullptr);  // a new tracked record
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(TS_Diff(fresh, &now), 0.0);
}

TEST_F(TimeSim, SleepAdvancesAtOnceAndDriftsByTheRate) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-5);
  run_until(1000000.5);  // the first tick puts the rate into effect
  double before = drift();
  EXPECT_NEAR(before, 0.5 * 1e-5, 1e-15);
  EXPECT_EQ(TB_Sleep(2.5), 0);
  EXPECT_DOUBLE_EQ(sim_seconds(), 1000003.0);
  EXPECT_NEAR(drift() - before, 2.5 * 1e-5, 1e-15);
}

TEST_F(TimeSim, SlewIsWorkedOffInEqualSharesPerTick) {
  TB_Adjust(nullptr, 3.0, 3.0, 0.0);
  std::string trace = run_traced_until(1000004.0);
  EXPECT_EQ(trace,
            "Now 1000000.000000000 SIMPLL\nSIMPLL 0.000e+00 2.000e+00 2.000e+00\n"
            "Now 1000001.000000000 SIMPLL\nSIMPLL 0.000e+00 1.000e+00 1.000e+00\n"
            "Now 1000002.000000000 SIMPLL\nSIMPLL 0.000e+00 0.000e+00 0.000e+00\n"
            "Now 1000003.000000000 SIMPLL\nSIMPLL 0.000e+00 0.000e+00 0.000e+00\n"
            "Now 1000004.000000000 STOP\n");
  // Three seconds at a rate of 1.0 each, then the fourth at the plain rate.
  EXPECT_NEAR(drift(), 3.0, 1e-12);
  run_until(1000005.0);
  EXPECT_NEAR(drift(), 3.0, 1e-12);
}

TEST_F(TimeSim, ShortSlewRunsOneSecondOnlyWhenPositive) {
  struct {
    double offset, frequency, expect_after_two_seconds;
  } cases[] = {
      {0.4, 0.0, 0.4},    // a fraction of a second becomes one whole second
      {-0.4, 2e-6, 4e-6}, // no whole second: only the frequency applies
  };
  double t = 1000000.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    double start = drift();
    TB_Adjust(nullptr, c.offset, 0.2, c.frequency);
    t += 2.0;
    run_until(t);
    EXPECT_NEAR(drift() - start, c.expect_after_two_seconds, 1e-12);
  }
}

TEST_F(TimeSim, StepMovesTheLocalClockOnly) {
  EnableDebug();
  std::int32_t generation = TB_generation;
  ::testing::internal::CaptureStdout();
  TB_Step(nullptr, 0.5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SIMSTEP 5.000e-01\n");
  EXPECT_DOUBLE_EQ(drift(), 0.5);
  EXPECT_EQ(TB_generation, generation + 1);
  EXPECT_DOUBLE_EQ(sim_seconds(), 1000000.0);
}

TEST_F(TimeSim, BumpFiresOnceWhenDue) {
  Time_Sim_Bump(tdl, 10.0, 1e-6, 0.01);
  run_until(1000009.5);
  EXPECT_NEAR(drift(), 0.0, 1e-15);
  run_until(1000010.5);
  // The offset at once; the frequency from the tick right after the bump.
  EXPECT_NEAR(drift(), 0.01 + 0.5e-6, 1e-12);
  for (const todo* t = tdl->jobs.first; t != nullptr; t = t->list.next)
    EXPECT_STRNE(t->name, "BUMP");

  Time_Sim_Bump(tdl, 0.0, -1e-6, -0.01);  // take the bump back for later tests
  run_until(1000011.5);
}

TEST(TimeSimDeathTest, BumpRecordMustBeTagged) {
  EXPECT_DEATH(
      {
        todolist* tdl = TODO_NewList();
        Time_Sim(tdl);
        Time_Sim_Bump(tdl, 1.0, 0.0, 0.0);
        // Spoil the tag of the queued bump record.
        for (todo* t = tdl->jobs.first; t != nullptr; t = t->list.next)
          if (std::strcmp(t->name, "BUMP") == 0) *static_cast<std::uint32_t*>(t->priv) = 0;
        TODO_Run(nullptr, tdl);
      },
      "time_sim");
}

}  // namespace
}  // namespace veltor
