#include "time/todo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/mem.h"
#include "tests/support/fake_clock.h"

namespace veltor {
namespace {

using ::testing::HasSubstr;
using testing::fake_clock;

// A job's script: the results it returns call by call (the last one again
// once they run out), and how far it moves the clock on its first call.
struct job_script {
  const char* label;
  // Must hold at least one result, because scripted_job indexes up to size() - 1.
  std::vector<int> results;
  double first_call_takes = 0.0;
  int calls = 0;
};

// Labels in the order the jobs were called; global because the callback receives only its own
// script, and cleared by SetUp.
std::vector<std::string> call_log;

int scripted_job(ocx*, todolist*, void* priv) {
  auto* script = static_cast<job_script*>(priv);
  call_log.push_back(script->label);
  if (script->calls == 0) testing::fake_clock_advance(script->first_call_takes);
  std::size_t i = static_cast<std::size_t>(script->calls++);
  return script->results[std::min(i, script->results.size() - 1)];
}

// The clock starts at 1000.0, so the absolute due times in the tests read as offsets from there:
// 1002.5 is due after 2.5 seconds. JobResults also calls SetUp and TearDown itself, so both must
// stand being repeated within one test.
class Todo : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_fake_clock(1000.0);
    call_log.clear();
    tdl = TODO_NewList();
  }
  void TearDown() override {
    ArgTracefile(nullptr);
    freeall();
  }

  // Queues at an absolute time. The label goes through "%s", so a percent sign in it would be
  // copied and not read as a conversion. The returned handle is needed only for cancelling.
  todo* at(double seconds, job_script* script, double repeat = 0.0) {
    timestamp when;
    TS_Double(&when, seconds);
    return TODO_ScheduleAbs(tdl, scripted_job, script, &when, repeat, "%s", script->label);
  }

  // Runs the list with the trace on standard output and returns the trace.
  std::string run_traced(int expected_result) {
    // The trace is switched on for this run alone. The result is checked with EXPECT, not ASSERT,
    // so the text is still returned and compared when the result is wrong.
    ArgTracefile("-");
    ::testing::internal::CaptureStdout();
    int rv = TODO_Run(nullptr, tdl);
    std::string out = ::testing::internal::GetCapturedStdout();
    ArgTracefile(nullptr);
    EXPECT_EQ(rv, expected_result);
    return out;
  }

  // Snapshot in list order, which is the order the jobs would run in. The pointers belong to the
  // list and are good only until a job is removed or freed.
  std::vector<const todo*> queued() const {
    std::vector<const todo*> v;
    for (const todo* t = tdl->jobs.first; t != nullptr; t = t->list.next) v.push_back(t);
    return v;
  }

  todolist* tdl = nullptr;
};
// The fatal paths, each in a process of its own where death tests can run.
using TodoDeathTest = Todo;

TEST_F(Todo, EmptyListReturnsZeroAtOnce) {
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_TRUE(fake_clock.sleeps.empty());
}

TEST_F(Todo, EqualDueTimesRunInInsertionOrder) {
  job_script a{"a", {0}}, b{"b", {0}}, c{"c", {0}}, d{"d", {0}}, e{"e", {0}};
  at(1005, &a);
  at(1005, &b);
  at(1001, &c);  // earlier than all: goes first
  at(1005, &d);
  at(1003, &e);  // between: before the first job due strictly later
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_EQ(call_log, (std::vector<std::string>{"c", "e", "a", "b", "d"}));
  // Three sleeps for five jobs: 1000 to 1001, to 1003, to 1005. Jobs a, b and d share the last
  // wake-up, so the latter two add no sleep.
  EXPECT_EQ(fake_clock.sleeps, (std::vector<double>{1, 2, 2}));
}

TEST_F(Todo, RelativeZeroRunsWithoutSleepAndLaterOnesSleepTheDifference) {
  job_script now{"now", {0}}, later{"later", {0}};
  // Queued first on purpose: the order must come from the due times, not from the order of the
  // calls.
  TODO_ScheduleRel(tdl, scripted_job, &later, 2.5, 0.0, "later");
  TODO_ScheduleRel(tdl, scripted_job, &now, 0.0, 0.0, "now");
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_EQ(call_log, (std::vector<std::string>{"now", "later"}));
  EXPECT_EQ(fake_clock.sleeps, (std::vector<double>{2.5}));
}

// The first call takes 2.5 s of a 1 s interval: the runs due at 1001 and 1002
// follow at once, and the due times shown count from the previous due time.
TEST_F(Todo, OverrunningRepeatingJobCatchesUpWithoutSleeping) {
  job_script tick{"tick", {0, 0, 0, 0, TODO_FINISHED}, 2.5};
  at(1000, &tick, 1.0);
  std::string trace = run_traced(TODO_FINISHED);
  EXPECT_EQ(trace,
            "Now 1000.000000000 tick\n"
            "Now 1001.000000000 tick\n"
            "Now 1002.000000000 tick\n"
            "Now 1003.000000000 tick\n"
            "Now 1004.000000000 tick\n");
  EXPECT_EQ(fake_clock.sleeps, (std::vector<double>{0.5, 1.0}));
  EXPECT_TRUE(tailq_empty(&tdl->jobs));
}

// Each row: a job due at once, with its interval and its result; a stopper job
// due at 1000.5 ends the run so the list can be inspected.
TEST_F(Todo, JobResults) {
  struct row {
    double repeat;
    int result;
    bool stays;
  };
  const row rows[] = {
      {0.0, TODO_PROCEED, false},   // one-shot done
      {1.0, TODO_FINISHED, false},  // repeating, finished
      {0.0, 2, false},              // one-shot with an unknown result: removed
      {1.0, TODO_PROCEED, true},    // repeating: queued again a second later
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "repeat " << r.repeat << " result " << r.result);
    // Gives each row a new clock, log and list; without it, jobs kept by one row would show up in
    // the next.
    SetUp();
    job_script job{"job", {r.result}}, stop{"stop", {TODO_STOP}};
    at(1000, &job, r.repeat);
    at(1000.5, &stop);
    EXPECT_EQ(TODO_Run(nullptr, tdl), TODO_STOP);
    auto q = queued();
    ASSERT_EQ(q.size(), r.stays ? 2u : 1u);
    EXPECT_EQ(q[0]->priv, &stop);
    if (r.stays) {
      EXPECT_EQ(q[1]->priv, &job);
      EXPECT_EQ(q[1]->magic, TODO_MAGIC);
      timestamp next;
      TS_Double(&next, 1001);
      EXPECT_EQ(TS_Diff(&q[1]->when, &next), 0.0);
    }
    TearDown();
  }
}

// The same result 2 is accepted from a one-shot job, which is removed anyway; for a repeating job
// it does not say whether to queue it again, and the run dies.
TEST_F(TodoDeathTest, RepeatingJobWithUnknownResultIsFatal) {
  job_script job{"job", {2}};
  at(1000, &job, 1.0);
  EXPECT_DEATH(TODO_Run(nullptr, tdl), HasSubstr("Invalid Return from todo->func"));
}

TEST_F(Todo, StopLeavesTheJobFirstAndUnchanged) {
  // Both jobs are due at 1002 and the stopper was queued first, so it must keep that place after
  // stopping. Its due time stays 1002 too: the interval of 1.0 is not added. The second run thus
  // calls it again before the other job.
  job_script stopper{"stopper", {TODO_STOP, TODO_FINISHED}}, other{"other", {0}};
  at(1002, &stopper, 1.0);
  at(1002, &other);
  EXPECT_EQ(TODO_Run(nullptr, tdl), TODO_STOP);
  auto q = queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]->priv, &stopper);
  timestamp due;
  TS_Double(&due, 1002);
  EXPECT_EQ(TS_Diff(&q[0]->when, &due), 0.0);
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_EQ(call_log, (std::vector<std::string>{"stopper", "stopper", "other"}));
}

TEST_F(Todo, InterruptedSleepReturnsBeforeAnyTraceLine) {
  job_script job{"job", {0}};
  at(1005, &job);
  // A result of 1 stands for an interrupted sleep. The job must stay queued, so that after the
  // result is reset to 0 the same list can be run again and calls it once.
  fake_clock.sleep_result = 1;
  EXPECT_EQ(run_traced(TODO_INTERRUPTED), "");
  EXPECT_TRUE(call_log.empty());
  ASSERT_EQ(queued().size(), 1u);
  fake_clock.sleep_result = 0;
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_EQ(call_log.size(), 1u);
}

TEST_F(TodoDeathTest, SleepResultOtherThanZeroOrOneIsFatal) {
  job_script job{"job", {0}};
  at(1005, &job);
  // TS_SleepUntil passes any value on, but the scheduler accepts only 0 and 1 from it.
  fake_clock.sleep_result = -1;
  EXPECT_DEATH(TODO_Run(nullptr, tdl), HasSubstr("slept == 0"));
}

TEST_F(Todo, CancelUnlinksAndClearsTheHandle) {
  job_script a{"a", {0}}, b{"b", {0}}, c{"c", {0}};
  at(1001, &a);
  // The middle job is cancelled, so the neighbours on both sides must be joined again for c to be
  // reached.
  todo* hb = at(1002, &b);
  at(1003, &c);
  TODO_Cancel(tdl, &hb);
  EXPECT_EQ(hb, nullptr);
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_EQ(call_log, (std::vector<std::string>{"a", "c"}));
}

TEST_F(TodoDeathTest, SecondCancelIsFatal) {
  job_script b{"b", {0}};
  todo* hb = at(1002, &b);
  TODO_Cancel(tdl, &hb);
  // The first cancel cleared the handle, so this dies on the null handle and does not search the
  // list.
  EXPECT_DEATH(TODO_Cancel(tdl, &hb), HasSubstr("*tp != nullptr"));
}

TEST_F(TodoDeathTest, CancelAfterTheJobRanIsFatal) {
  job_script a{"a", {0}};
  todo* ha = at(1001, &a);
  EXPECT_EQ(TODO_Run(nullptr, tdl), 0);
  EXPECT_DEATH(TODO_Cancel(tdl, &ha), HasSubstr("job != nullptr"));
}

TEST_F(Todo, LongNameIsCutTo39Characters) {
  job_script job{"job", {0}};
  const std::string long_name(50, 'x');
  // The full text would be 50 + 2 = 52 characters. The cut falls inside the x's, so the "-7" is
  // lost from the stored name and from the trace.
  todo* tp = TODO_ScheduleRel(tdl, scripted_job, &job, 0.0, 0.0, "%s-%d", long_name.c_str(), 7);
  EXPECT_EQ(std::strlen(tp->name), 39u);
  EXPECT_EQ(run_traced(0), "Now 1000.000000000 " + std::string(39, 'x') + "\n");
}

// Relative due times read the clock and keep its fraction.
TEST_F(Todo, RelativeDueTimeCountsFromNow) {
  // A start with a fraction shows that it is kept: 1234.25 + 0.5 must be traced as 1234.75.
  testing::fake_clock_set(1234.25);
  job_script job{"job", {0}};
  TODO_ScheduleRel(tdl, scripted_job, &job, 0.5, 0.0, "KT_TICK");
  EXPECT_EQ(run_traced(0), "Now 1234.750000000 KT_TICK\n");
}

// Every precondition, with the condition its report names. Where two are
// broken, the one the list checks first is reported.
TEST_F(TodoDeathTest, SchedulePreconditions) {
  job_script job{"job", {0}};
  timestamp when, untagged{};
  TS_Double(&when, 1000);
  todolist bad_list{};
  const char* no_fmt = nullptr;
  const double nan = std::nan("");
  // The trailing 0 is a spare argument for the format; "x" has no conversion and printf-style
  // formatting ignores extra arguments.
  auto abs = [&](todolist* l, todo_f* f, const timestamp* w, double r, const char* fmt) {
    TODO_ScheduleAbs(l, f, &job, w, r, fmt, 0);
  };
  auto rel = [&](todolist* l, todo_f* f, double w, double r, const char* fmt) {
    TODO_ScheduleRel(l, f, &job, w, r, fmt, 0);
  };
  EXPECT_DEATH(abs(nullptr, scripted_job, &when, 0, "x"), HasSubstr("(tdl) != nullptr"));
  EXPECT_DEATH(abs(&bad_list, scripted_job, &when, 0, "x"), HasSubstr("TODOLIST_MAGIC"));
  // From here several arguments are wrong at once, and each later line mends the one reported
  // before. This fixes the order of the checks: function, due time, repeat, format.
  EXPECT_DEATH(abs(tdl, nullptr, nullptr, -1, no_fmt), HasSubstr("func != nullptr"));
  EXPECT_DEATH(abs(tdl, scripted_job, nullptr, -1, no_fmt), HasSubstr("(when) != nullptr"));
  EXPECT_DEATH(abs(tdl, scripted_job, &untagged, 0, "x"), HasSubstr("TIMESTAMP_MAGIC"));
  EXPECT_DEATH(abs(tdl, scripted_job, &when, -1, no_fmt), HasSubstr("repeat >= 0.0"));
  EXPECT_DEATH(abs(tdl, scripted_job, &when, nan, "x"), HasSubstr("repeat >= 0.0"));
  EXPECT_DEATH(abs(tdl, scripted_job, &when, 0, no_fmt), HasSubstr("fmt != nullptr"));

  EXPECT_DEATH(rel(nullptr, nullptr, -1, -1, no_fmt), HasSubstr("(tdl) != nullptr"));
  EXPECT_DEATH(rel(tdl, nullptr, -1, -1, no_fmt), HasSubstr("func != nullptr"));
  // The due time is reported although the repeat and the format are wrong too. NaN is refused by
  // the same condition, since comparing it with 0.0 is false.
  EXPECT_DEATH(rel(tdl, scripted_job, -1, -1, no_fmt), HasSubstr("when >= 0.0"));
  EXPECT_DEATH(rel(tdl, scripted_job, nan, 0, "x"), HasSubstr("when >= 0.0"));
  EXPECT_DEATH(rel(tdl, scripted_job, 0, -1, no_fmt), HasSubstr("repeat >= 0.0"));
  EXPECT_DEATH(rel(tdl, scripted_job, 0, 0, no_fmt), HasSubstr("fmt != nullptr"));
}

TEST_F(TodoDeathTest, CancelAndRunPreconditions) {
  job_script job{"job", {0}};
  todo* tp = at(1000, &job);
  todolist bad_list{};
  EXPECT_DEATH(TODO_Cancel(nullptr, &tp), HasSubstr("(tdl) != nullptr"));
  EXPECT_DEATH(TODO_Cancel(&bad_list, &tp), HasSubstr("TODOLIST_MAGIC"));
  EXPECT_DEATH(TODO_Cancel(tdl, nullptr), HasSubstr("tp != nullptr"));
  // Changed in the parent, because only the death statement runs in the child; the tag is put back
  // afterwards so the queued record is valid again.
  tp->magic = 0;
  EXPECT_DEATH(TODO_Cancel(tdl, &tp), HasSubstr("TODO_MAGIC"));
  tp->magic = TODO_MAGIC;
  EXPECT_DEATH(TODO_Run(nullptr, nullptr), HasSubstr("(tdl) != nullptr"));
  EXPECT_DEATH(TODO_Run(nullptr, &bad_list), HasSubstr("TODOLIST_MAGIC"));
}

}  // namespace
}  // namespace veltor
