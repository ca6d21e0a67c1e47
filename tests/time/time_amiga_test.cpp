// The system clock timebase on the virtual machine with virtual time: the
// clock moves only by steps and by sleeps, which pass at once, so every
// reading, step and wait can be checked to the microsecond.
// Not on AROS: the stand-in's virtual machine and its virtual time.
#include "tests/support/files.h"
#include "tests/support/timer_opens.h"
#include "time/time_amiga.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aros/battclock.h"
#include "aros/exec.h"
#include "aros/standin/device.h"
#include "aros/standin/task.h"
#include "aros/standin/vm/vm.h"
#include "aros/timer.h"
#include "diag/ocx_stdio.h"
#include "time/todo.h"
#include "time/tz.h"

namespace veltor {
namespace {

constexpr std::int64_t NS = 1000000000;
constexpr std::int64_t BASE_SEC = 1500000000;  // system seconds since 1978

// The hooks as the program starts, before any timebase is installed.
tb_step_f* const default_step = TB_Step;
tb_adjust_f* const default_adjust = TB_Adjust;

todolist* shared_list() {
  static todolist* tdl = TODO_NewList();
  return tdl;
}

using veltor::testing::read_file;

using veltor::testing::timer_opens;

class TimeAmigaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_path_ = testing::temp_path("trace");
    ArgTracefile(trace_path_.c_str());
    utcoffset = 0.0f;
    aros::vm::use_virtual_time(BASE_SEC * NS);
    aros::vm::refuse_clock_sets(0);
    aros::vm::set_battclock(true);
    aros::BattClockBase = aros::OpenResource("battclock.resource");
    aros::SetSignal(0, ~0u);
    Time_Amiga(shared_list());
  }
  void TearDown() override {
    ArgTracefile(nullptr);
    std::remove(trace_path_.c_str());
  }

  std::string trace() const { return read_file(trace_path_); }
  // Runs the scheduler until no job is left.
  void run_jobs() { EXPECT_EQ(TODO_Run(nullptr, shared_list()), 0); }
  std::int64_t clock_ns() const { return aros::vm::system_ns(); }

  std::string trace_path_;
};

struct zone_case {
  float hours;
  std::int64_t seconds;
};

TEST_F(TimeAmigaTest, ZoneOffsetIsTakenOffReadingsAndAddedBackWhenSetting) {
  for (zone_case z : {zone_case{10.5f, 37800}, zone_case{-3.5f, -12600}, zone_case{5.75f, 20700}}) {
    SCOPED_TRACE(z.hours);
    utcoffset = z.hours;
    aros::vm::use_virtual_time(BASE_SEC * NS + 100000000);
    timestamp now;
    TB_Now(&now);
    timestamp expected;
    TS_Nanosec(&expected, BASE_SEC - z.seconds, 100000000);
    EXPECT_EQ(now.sec, expected.sec);
    EXPECT_EQ(now.fraction, expected.fraction);
    TB_Step(nullptr, 1.0);
    EXPECT_EQ(clock_ns(), (BASE_SEC + 1) * NS + 100000000);
  }
}

struct step_case {
  std::int64_t start_micro;
  double offset;
  std::int64_t seconds_moved;
  std::int64_t end_micro;
  const char* record;
};

TEST_F(TimeAmigaTest, StepMovesTheClockToTheWholeMicrosecondBelow) {
  const step_case cases[] = {
      {100000, 1.5e-6, 0, 100001, "KERNTIME_STEP 1.500e-06\n"},
      {100000, -0.25, -1, 850000, "KERNTIME_STEP -2.500e-01\n"},
      {950000, 0.0625, 1, 12500, "KERNTIME_STEP 6.250e-02\n"},
      {937500, 0.0625, 1, 0, "KERNTIME_STEP 6.250e-02\n"},
      {100000, -3.5, -4, 600000, "KERNTIME_STEP -3.500e+00\n"},
      {0, 2.0, 2, 0, "KERNTIME_STEP 2.000e+00\n"},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.offset);
    ArgTracefile(trace_path_.c_str());
    aros::vm::use_virtual_time(BASE_SEC * NS + c.start_micro * 1000);
    std::int32_t generation = TB_generation;
    TB_Step(nullptr, c.offset);
    EXPECT_EQ(clock_ns(), (BASE_SEC + c.seconds_moved) * NS + c.end_micro * 1000);
    EXPECT_EQ(TB_generation, generation + 1);
    EXPECT_EQ(trace(), c.record);
  }
}

// A server's time can lie anywhere in the clock's 32-bit range of seconds, so
// a step can be larger than a signed 32-bit count of seconds.
TEST_F(TimeAmigaTest, StepFarBeyondSixtyEightYearsLandsOnTheServersTime) {
  struct far_case {
    std::int64_t start_sec;
    double offset;
  };
  for (far_case c : {far_case{BASE_SEC, 2500000000.0}, far_case{4000000000, -3900000000.25}}) {
    SCOPED_TRACE(c.offset);
    aros::vm::use_virtual_time(c.start_sec * NS);
    TB_Step(nullptr, c.offset);
    EXPECT_EQ(clock_ns(), c.start_sec * NS + static_cast<std::int64_t>(c.offset * 1e6) * 1000);
  }
}

TEST_F(TimeAmigaTest, GenerationCountsStepsOnly) {
  std::int32_t generation = TB_generation;
  TB_Step(nullptr, 0.5);
  TB_Adjust(nullptr, 0.1, 5.0, 1e-6);
  TB_Step(nullptr, -0.5);
  EXPECT_EQ(TB_generation, generation + 2);
  run_jobs();
}

TEST_F(TimeAmigaTest, BudgetMakesSleepsUntilItIsSpentThenRefusesForGood) {
  amiga_sync_time(10);
  for (double d : {4.0, 4.0, 2.0}) {
    std::int64_t before = clock_ns();
    EXPECT_EQ(TB_Sleep(d), 0) << d;
    EXPECT_EQ(clock_ns() - before, static_cast<std::int64_t>(d * NS));
  }
  std::int64_t spent_at = clock_ns();
  EXPECT_EQ(TB_Sleep(1e-3), 1);
  EXPECT_EQ(TB_Sleep(1.0), 1);
  EXPECT_EQ(TB_Sleep(0.5), 1);
  EXPECT_EQ(clock_ns(), spent_at);  // refused without waiting
  amiga_sync_time(1 << 30);         // the other tests sleep without a limit
}

TEST_F(TimeAmigaTest, SleepWithoutBudgetWaitsTheWholeMicroseconds) {
  EXPECT_EQ(TB_Sleep(2.0000015), 0);
  EXPECT_EQ(clock_ns(), BASE_SEC * NS + 2000001000);
}

struct adjust_case {
  double offset, duration, frequency;
  const char* record;
  int closing_after;  // seconds until "KT_TICK", 0 when none is scheduled
};

// The timebase alone (a SYNC run, which does not keep the clock) only records
// an adjustment, as asked, beyond the rate limit too: the clock is left alone.
TEST_F(TimeAmigaTest, AdjustmentIsRecordedAndItsEndTimed) {
  int corrections = aros::vm::corrections();
  const adjust_case cases[] = {
      {0.5, 0.3, 1e-5, "KERNPLL 5.000100e-01\n", 1},
      {-0.5, 0.3, 1e-5, "KERNPLL 1.000000e-05\n", 0},
      {0.0, 0.0, -2e-5, "KERNPLL -2.000000e-05\n", 0},
      {2.0, 4.7, 1e-5, "KERNPLL 5.000100e-01\n", 4},
      {-2.0, 4.7, 0.0, "KERNPLL -5.000000e-01\n", 4},
      {0.0, 0.0, 5e-3, "KERNPLL 5.000000e-03\n", 0},
  };
  for (const adjust_case& c : cases) {
    SCOPED_TRACE(c.record);
    ArgTracefile(trace_path_.c_str());
    aros::vm::use_virtual_time(BASE_SEC * NS);
    TB_Adjust(nullptr, c.offset, c.duration, c.frequency);
    EXPECT_EQ(trace(), c.record);
    run_jobs();
    EXPECT_EQ(clock_ns(), (BASE_SEC + c.closing_after) * NS);
    std::string expected = c.record;
    if (c.closing_after > 0) {
      char closing[96];
      std::snprintf(closing, sizeof closing, "Now %lld.000000000 KT_TICK\nKERNPLL %.6e\n",
                    static_cast<long long>(BASE_SEC + c.closing_after), c.frequency);
      expected += closing;
    }
    EXPECT_EQ(trace(), expected);
  }
  EXPECT_EQ(aros::vm::corrections(), corrections);
}

TEST_F(TimeAmigaTest, NewAdjustmentCancelsTheEndOfTheOldOne) {
  TB_Adjust(nullptr, 1.0, 2.0, 1e-5);
  EXPECT_EQ(TB_Sleep(1.0), 0);
  TB_Adjust(nullptr, 0.5, 3.0, 2e-5);
  run_jobs();
  EXPECT_EQ(trace(),
            "KERNPLL 5.000100e-01\n"
            "KERNPLL 1.666867e-01\n"
            "Now 1500000004.000000000 KT_TICK\n"
            "KERNPLL 2.000000e-05\n");
}

TEST_F(TimeAmigaTest, NegativeOrNanDurationIsAnInternalError) {
  EXPECT_DEATH(TB_Adjust(nullptr, 0.1, -1.0, 0.0), "duration >= 0");
  EXPECT_DEATH(TB_Adjust(nullptr, 0.1, std::nan(""), 0.0), "duration >= 0");
}

TEST_F(TimeAmigaTest, NullListIsAnInternalError) {
  EXPECT_DEATH(Time_Amiga(nullptr), "Condition");
}

TEST_F(TimeAmigaTest, PassiveTimebaseReadsAndSleepsButNeverSteps) {
  TB_Step = default_step;
  TB_Adjust = default_adjust;
  Time_Amiga_Passive();
  EXPECT_EQ(TB_Sleep(1.0), 0);
  timestamp now;
  EXPECT_EQ(TB_Now(&now)->sec, static_cast<std::uint64_t>(BASE_SEC + 1));
  EXPECT_DEATH(TB_Step(nullptr, 1.0), "No TB_Step");
  EXPECT_DEATH(TB_Adjust(nullptr, 1.0, 1.0, 0.0), "No TB_Adjust");
}

TEST_F(TimeAmigaTest, RefusedClockSetEndsTheProgram) {
  aros::vm::refuse_clock_sets(EPERM);
  EXPECT_EXIT(TB_Step(nullptr, 1.0), ::testing::ExitedWithCode(1),
              "^Failure: Could not set the system clock\n"
              "errno = 1 \\(Operation not permitted\\)\n$");
}

// The server's 1977 reads as 2114 on the wire; the step is refused before it
// is traced, and a save of a UTC time before 1978 (the clock's first hour, ten
// and a half hours east of Greenwich) before anything is written.
TEST_F(TimeAmigaTest, StepOrSaveBeyondWhatTheClocksHoldEndsTheRunFirst) {
  EXPECT_EXIT(TB_Step(nullptr, 4294967293.0 - BASE_SEC), ::testing::ExitedWithCode(1),
              "^Failure: Could not set the system clock: the server's time 1977-12-31 "
              "23:59:57 UTC is outside what it can hold\n$");
  EXPECT_EQ(trace(), "");
  utcoffset = 10.5f;
  aros::vm::use_virtual_time(3600 * NS);
  EXPECT_EXIT(amiga_save_time(), ::testing::ExitedWithCode(1),
              "^Failure: Could not save time to hardware clock: 1977-12-31 14:30:00 UTC is "
              "outside what it can hold\n$");
}

// Every clock operation needs a timer request, and each request a signal bit.
// The clock is read and set through the one request the timebase keeps open:
// with no port left for another, readings and steps go on, sleeps stop.
TEST_F(TimeAmigaTest, ReadingsAndStepsUseTheTimerKeptOpen) {
  const int opened = timer_opens();
  std::vector<aros::MsgPort*> ports;
  for (aros::MsgPort* p; (p = aros::CreatePort(nullptr, 0)) != nullptr;) ports.push_back(p);
  timestamp ts;
  EXPECT_EQ(TS_Diff(TB_Now(&ts), TS_Nanosec(&ts, BASE_SEC, 0)), 0.0);
  TB_Step(nullptr, 1.0);
  EXPECT_EQ(aros::vm::system_ns(), (BASE_SEC + 1) * NS);
  EXPECT_EQ(TB_Sleep(1.0), 1);
  for (aros::MsgPort* p : ports) aros::DeletePort(p);
  Time_Amiga(shared_list());  // installed again: still the one request
  EXPECT_EQ(timer_opens(), opened);
  Time_Amiga_Close();
  EXPECT_EQ(timer_opens(), opened - 1);
  Time_Amiga_Close();  // nothing left to release
  EXPECT_EQ(timer_opens(), opened - 1);
}

TEST_F(TimeAmigaTest, WithoutATimerRequestSleepsStopAndReadingsAreFatal) {
  Time_Amiga_Close();
  std::vector<aros::MsgPort*> ports;
  for (aros::MsgPort* p; (p = aros::CreatePort(nullptr, 0)) != nullptr;) ports.push_back(p);
  EXPECT_EQ(TB_Sleep(1.0), 1);
  EXPECT_DEATH(TB_Now(nullptr), "amiga_get_time");
  EXPECT_DEATH(TB_Step(nullptr, 1.0), "amiga_get_time");
  EXPECT_EXIT(amiga_save_time(), ::testing::ExitedWithCode(1),
              "^Failure: Could not save time to hardware clock\n$");
  for (aros::MsgPort* p : ports) aros::DeletePort(p);
  EXPECT_EQ(TB_Sleep(1.0), 0);
}

TEST_F(TimeAmigaTest, SaveWritesTheUtcSecondsToTheBatteryClock) {
  utcoffset = 10.5f;
  aros::vm::use_virtual_time(BASE_SEC * NS + 999999000);
  amiga_save_time();
  aros::ULONG written = 0;
  ASSERT_TRUE(aros::vm::battclock_value(&written));
  EXPECT_EQ(written, static_cast<aros::ULONG>(BASE_SEC - 37800));
}

TEST_F(TimeAmigaTest, SaveWithoutAWorkingBatteryClockEndsTheProgram) {
  aros::BattClockBase = nullptr;
  EXPECT_EXIT(amiga_save_time(), ::testing::ExitedWithCode(1),
              "^Failure: Could not save time to hardware clock\n$");
  aros::BattClockBase = aros::OpenResource("battclock.resource");
  aros::vm::set_battclock(true, EIO);
  EXPECT_EXIT(amiga_save_time(), ::testing::ExitedWithCode(1),
              "^Failure: Could not save time to hardware clock\n"
              "errno = 5 \\(Input/output error\\)\n$");
}

// A step moves the pending jobs with the clock: each keeps the time it had left.
TEST_F(TimeAmigaTest, StepShiftsThePendingJobsWithTheClock) {
  for (double step : {-3600.0, 3600.0, -0.25}) {
    SCOPED_TRACE(step);
    aros::vm::use_virtual_time(BASE_SEC * NS);
    TODO_ScheduleRel(shared_list(), [](ocx*, todolist*, void*) { return 0; }, nullptr, 10.0,
                     0.0, "job");
    TB_Step(nullptr, step);
    std::int64_t stepped = clock_ns();
    run_jobs();
    // A wait is cut to the whole microsecond below.
    EXPECT_NEAR(static_cast<double>(clock_ns() - stepped), 10.0 * NS, 1000.0);
  }
}

void announce_exit() { std::fputs("exit handler ran\n", stderr); }

TEST_F(TimeAmigaTest, BreakEndsTheProgramAtTheNextSleepThroughTheExitHandler) {
  EXPECT_EXIT(
      {
        std::atexit(announce_exit);
        aros::task::raise(aros::SIGBREAKF_CTRL_C);  // arrived while not sleeping
        TB_Sleep(30.0);
      },
      ::testing::ExitedWithCode(1), "exit handler ran");
}

}  // namespace
}  // namespace veltor
