// Keeping the clock on the virtual machine with virtual time: the corrections
// are checked to the microsecond, and every guard of theirs by a machine
// whose readings take time, come late, or whose clock someone else sets.
// Not on AROS: the stand-in's virtual machine and its virtual time.
#include "time/keep_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aros/exec.h"
#include "aros/timer.h"
#include "aros/standin/machine.h"
#include "aros/standin/task.h"
#include "aros/standin/vm/vm.h"
#include "diag/ocx_stdio.h"
#include "tests/support/files.h"
#include "time/time_amiga.h"
#include "time/todo.h"
#include "time/tz.h"

namespace veltor {
namespace {

constexpr std::int64_t NS = 1000000000;
constexpr std::int64_t US = 1000;
constexpr std::int64_t BASE_SEC = 1500000000;  // system seconds since 1978

todolist* shared_list() {
  static todolist* tdl = TODO_NewList();
  return tdl;
}

class KeepClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_path_ = testing::temp_path("trace");
    ArgTracefile(trace_path_.c_str());
    utcoffset = 0.0f;
    aros::vm::use_virtual_time(BASE_SEC * NS);
    aros::vm::refuse_clock_sets(0);
    aros::SetSignal(0, ~0u);
    keep_from_now();
  }
  void TearDown() override {
    ArgTracefile(nullptr);
    std::remove(trace_path_.c_str());
  }

  // The timebase installed afresh, kept by a run without SYNC, and the
  // machine's time taken as the start of what the clock is to gain on it.
  void keep_from_now() {
    Time_Amiga(shared_list());
    Keep_Clock();
    start_gain_ = clock_ns() - aros::machine::delay_clock_ns();
  }
  std::string trace() const { return testing::read_file(trace_path_); }
  void run_jobs() { EXPECT_EQ(TODO_Run(nullptr, shared_list()), 0); }
  std::int64_t clock_ns() const { return aros::vm::system_ns(); }
  // Nanoseconds the clock has gained on the machine's own time since
  // keep_from_now: all of it the corrections' (the machine runs at no
  // frequency error of its own here).
  std::int64_t gained_ns() const {
    return clock_ns() - aros::machine::delay_clock_ns() - start_gain_;
  }

  std::string trace_path_;
  std::int64_t start_gain_ = 0;
};

struct rate_case {
  const char* what;
  double offset, duration, frequency;
  double moved;        // seconds the clock gains over a sleep of 10 s
  const char* record;  // the rate traced: the one applied
};

// The corrections are whole microseconds and the rest is carried, so after
// any sleep the clock is within a microsecond of what the rates earned; the
// rates beyond the limit are bounded, and traced as they are applied.
TEST_F(KeepClockTest, ClockRunsAtTheAdjustmentsRateBoundedAndTracedAsApplied) {
  const rate_case cases[] = {
      {"slew, then the frequency alone", 0.002, 4.0, 1e-5, 0.002 + 10 * 1e-5, "5.100000e-04"},
      {"a slowing slew", -0.002, 4.0, 0.0, -0.002, "-5.000000e-04"},
      {"the frequency alone", 0.0, 0.0, -2e-5, -10 * 2e-5, "-2.000000e-05"},
      {"a negative offset without duration slews nothing", -0.5, 0.3, 1e-5, 10 * 1e-5,
       "1.000000e-05"},
      {"a positive one takes a second", 3e-4, 0.3, 0.0, 3e-4, "3.000000e-04"},
      {"the frequency bounded", 0.0, 0.0, 5e-3, 10 * 1e-3, "1.000000e-03"},
      {"the slew bounded", 0.01, 2.0, 0.0, 2 * 1e-3, "1.000000e-03"},
      {"the slew and the frequency bounded", 0.0, 5.0, -0.2, -10 * 1e-3, "-1.000000e-03"},
      {"a bounded frequency under a slew within the bound", -0.012, 4.0, 2e-3, 4 * -1e-3 + 6e-3,
       "-1.000000e-03"},
      {"0.3 us a second, carried", 0.0, 0.0, 3e-7, 3e-6, "3.000000e-07"},
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.what);
    ArgTracefile(trace_path_.c_str());
    aros::vm::use_virtual_time(BASE_SEC * NS);
    keep_from_now();
    TB_Adjust(nullptr, c.offset, c.duration, c.frequency);
    EXPECT_EQ(trace(), std::string("KERNPLL ") + c.record + "\n");
    ASSERT_EQ(TB_Sleep(10.0), 0);
    double gained = static_cast<double>(clock_ns() - (BASE_SEC + 10) * NS) * 1e-9;
    EXPECT_NEAR(gained, c.moved, 1.01e-6);
    EXPECT_EQ(clock_ns() % 1000, 0);  // the clock keeps whole microseconds
    run_jobs();
  }
}

// The slew's end is traced with the frequency as it is applied too.
TEST_F(KeepClockTest, EndOfABoundedSlewTracesTheBoundedFrequency) {
  TB_Adjust(nullptr, 0.01, 2.0, 3e-3);
  run_jobs();
  EXPECT_EQ(trace(),
            "KERNPLL 1.000000e-03\n"
            "Now 1500000002.000000000 KT_TICK\n"
            "KERNPLL 1.000000e-03\n");
}

// A wait at 100 ppm sets the clock once half the platform's tooth is owed,
// then by half a tooth beyond what is owed, and at its end by what is owed:
// on the stand-in (a 50 us tooth) every half-second piece, two settings a
// second and no more; each setting costs the clock of AROS a few microseconds,
// where a quarter-millisecond tooth sets it every 2.5 s.
TEST_F(KeepClockTest, SmallRateSetsTheClockOnceHalfAToothIsOwed) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-4);
  int corrections = aros::vm::corrections();
  ASSERT_EQ(TB_Sleep(64.0), 0);
  EXPECT_EQ(aros::SETSYSTIME_TOOTH, 50e-6);
  EXPECT_EQ(aros::vm::corrections() - corrections, 128);  // 127 pieces' and the end's
  EXPECT_EQ(clock_ns(), (BASE_SEC + 64) * NS + 6400 * US);
}

// A wait of 64 s at the bounded rate: corrections at least every second,
// none more than 1 ms, none a step.
TEST_F(KeepClockTest, LongWaitIsCutIntoCorrectionsThatAreNoSteps) {
  TB_Adjust(nullptr, 0.0, 0.0, 1.0);
  std::int32_t generation = TB_generation;
  int steps = aros::vm::steps();
  int corrections = aros::vm::corrections();
  ASSERT_EQ(TB_Sleep(64.0), 0);
  EXPECT_GE(aros::vm::corrections() - corrections, 64);
  EXPECT_EQ(aros::vm::steps(), steps);  // a set of more than 1 ms would count here
  EXPECT_EQ(TB_generation, generation);
  EXPECT_EQ(clock_ns(), (BASE_SEC + 64) * NS + 64 * 1000000);
  EXPECT_EQ(trace(), "KERNPLL 1.000000e-03\n");  // one line for the rate, none per correction
}

TEST_F(KeepClockTest, NewAdjustmentTakesOverFromWhatTheOldOneEarned) {
  TB_Adjust(nullptr, 0.004, 8.0, 0.0);  // 500 ppm for 8 s, but only 2 s of it
  ASSERT_EQ(TB_Sleep(2.0), 0);
  TB_Adjust(nullptr, 0.0, 0.0, -2e-4);
  ASSERT_EQ(TB_Sleep(10.0), 0);
  EXPECT_EQ(clock_ns(), (BASE_SEC + 12) * NS + 1000000 - 2000000);
  run_jobs();
}

// --- The guards: each case fails without its guard ---------------------------------

// A step moves the clock by its offset and no more: the corrections after it
// count from the clock as the step set it, not from the one before.
TEST_F(KeepClockTest, AfterAStepTheCorrectionsCountFromTheSteppedClock) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-4);
  TB_Step(nullptr, 5.0);
  ASSERT_EQ(TB_Sleep(10.0), 0);
  EXPECT_NEAR(static_cast<double>(gained_ns()), 5.0 * NS + 10 * 100 * US, 1.0 * US);
}

// Each reading and setting takes 5 us: the time between a correction's
// reading and its setting is made up for, so the clock gains its rate and no
// less (129 corrections in 64 s, each 5 us short without it).
TEST_F(KeepClockTest, CorrectionMakesUpForTheTimeItsCallsTake) {
  aros::vm::set_clock_call_ns(5 * US);
  keep_from_now();
  TB_Adjust(nullptr, 0.0, 0.0, 1e-4);
  std::int64_t from = aros::machine::delay_clock_ns();
  ASSERT_EQ(TB_Sleep(64.0), 0);
  double elapsed = static_cast<double>(aros::machine::delay_clock_ns() - from);
  EXPECT_NEAR(static_cast<double>(gained_ns()), 1e-4 * elapsed, 2.0 * US);
}

// A correction whose second reading came 20 ms late (an interruption) must
// not take those 20 ms for its call's time and add them to the clock.
TEST_F(KeepClockTest, InterruptedReadingIsNotTakenForTheCallsTime) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-3);
  ASSERT_EQ(TB_Sleep(1.0), 0);
  // The next sleep's first correction owes nothing and sets nothing; the
  // second one's second reading comes late.
  aros::vm::delay_reading(4, 20 * NS / 1000);
  std::int64_t from = aros::machine::delay_clock_ns();
  std::int64_t gained_before = gained_ns();
  ASSERT_EQ(TB_Sleep(2.0), 0);
  double elapsed = static_cast<double>(aros::machine::delay_clock_ns() - from);
  EXPECT_NEAR(static_cast<double>(gained_ns() - gained_before), 1e-3 * elapsed, 2.0 * US);
}

// Someone else sets the clock (a date command, a resume) by 30 s either way:
// that time is not the corrections' to earn on, nor to give back.
TEST_F(KeepClockTest, ClockSetBySomeoneElseEarnsNothing) {
  for (double moved : {30.0, -30.0}) {
    SCOPED_TRACE(moved);
    aros::vm::use_virtual_time(BASE_SEC * NS);
    keep_from_now();
    TB_Adjust(nullptr, 0.0, 0.0, 1e-4);
    ASSERT_EQ(TB_Sleep(1.0), 0);
    auto move = static_cast<std::int64_t>(moved * NS);
    aros::machine::set_system_clock_ns(clock_ns() + move);
    ASSERT_EQ(TB_Sleep(5.0), 0);
    // 6 s at 100 ppm: the set came right after a correction.
    EXPECT_NEAR(static_cast<double>(gained_ns() - move), 6 * 100 * US, 1.0 * US);
  }
}

// A job that ran 5 s at the largest rate leaves 5 ms to be applied: no
// correction moves the clock by more than 1 ms (a step to the virtual
// machine), and all of it is applied in the end.
TEST_F(KeepClockTest, LongGapIsAppliedAMillisecondACorrection) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-3);
  ASSERT_EQ(TB_Sleep(1.0), 0);
  aros::machine::pass_time_until(aros::machine::delay_clock_ns() + 5 * NS);
  int steps = aros::vm::steps();
  ASSERT_EQ(TB_Sleep(0.5), 0);
  EXPECT_EQ(aros::vm::steps(), steps);
  EXPECT_EQ(gained_ns(), 3 * 1000 * US);  // 1 ms earned before, 2 corrections since
  ASSERT_EQ(TB_Sleep(4.0), 0);
  EXPECT_EQ(aros::vm::steps(), steps);
  EXPECT_NEAR(static_cast<double>(gained_ns()), 10.5 * 1000 * US, 1.0 * US);
}

TEST_F(KeepClockTest, RefusedCorrectionEndsTheProgram) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-4);
  aros::vm::refuse_clock_sets(EPERM);
  EXPECT_EXIT(TB_Sleep(1.0), ::testing::ExitedWithCode(1),
              "^Failure: Could not set the system clock\n"
              "errno = 1 \\(Operation not permitted\\)\n$");
}

void announce_exit() { std::fputs("exit handler ran\n", stderr); }

// A sleep below a microsecond has no wait at all, only its correction: a
// break there ends the program as in a wait.
TEST_F(KeepClockTest, BreakDuringACorrectionEndsTheProgramThroughTheExitHandler) {
  TB_Adjust(nullptr, 0.0, 0.0, 1e-4);
  EXPECT_EXIT(
      {
        std::atexit(announce_exit);
        aros::task::raise(aros::SIGBREAKF_CTRL_C);
        TB_Sleep(1e-7);
        std::fputs("slept on\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "exit handler ran");
}

TEST_F(KeepClockTest, KeepingIsTurnedOnOnceARun) {
  EXPECT_DEATH(Keep_Clock(), "TB_Sleep != keep_sleep");
}

}  // namespace
}  // namespace veltor
