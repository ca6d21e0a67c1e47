// The scheduler: jobs kept in order of due time, and the main loop that sleeps
// through the timebase until the first job is due, calls it, and repeats.
#include "time/todo.h"

#include <cstdarg>
#include <cstdio>

#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "driver/mem.h"

namespace veltor {
namespace {

void todo_remove(todolist* tdl, todo* tp) {
  tailq_remove<todo, &todo::list>(&tdl->jobs, tp);
  FREE_RECORD(tp);
}

// A job goes in front of the first job due strictly later, so jobs due at the
// same time keep the order in which they were queued.
void todo_insert(todolist* tdl, todo* tp) {
  for (todo* at = tdl->jobs.first; at != nullptr; at = tailq_next<todo, &todo::list>(at)) {
    if (TS_Diff(&at->when, &tp->when) > 0.0) {
      tailq_insert_before<todo, &todo::list>(at, tp);
      return;
    }
  }
  tailq_insert_tail<todo, &todo::list>(&tdl->jobs, tp);
}

// Takes a job from tracked memory and names it; vsnprintf cuts a long name to
// what fits, 39 characters and the terminator.
todo* todo_new(todo_f* func, void* priv, double repeat, const char* fmt, va_list ap) {
  todo* tp;
  ALLOC_RECORD(tp, TODO_MAGIC);
  tp->func = func;
  tp->priv = priv;
  tp->repeat = repeat;
  std::vsnprintf(tp->name, sizeof tp->name, fmt, ap);
  return tp;
}

}  // namespace

todolist* TODO_NewList() {
  todolist* tdl;
  ALLOC_RECORD(tdl, TODOLIST_MAGIC);
  tailq_init(&tdl->jobs);
  return tdl;
}

todo* TODO_ScheduleAbs(todolist* tdl, todo_f* func, void* priv, const timestamp* when,
                       double repeat, const char* fmt, ...) {
  CHECK_OBJ(tdl, TODOLIST_MAGIC);
  CHECK(func != nullptr);
  CHECK_OBJ(when, TIMESTAMP_MAGIC);
  CHECK(repeat >= 0.0);  // false for a NaN too
  CHECK(fmt != nullptr);
  va_list ap;
  va_start(ap, fmt);
  todo* tp = todo_new(func, priv, repeat, fmt, ap);
  va_end(ap);
  tp->when = *when;
  todo_insert(tdl, tp);
  return tp;
}

todo* TODO_ScheduleRel(todolist* tdl, todo_f* func, void* priv, double when, double repeat,
                       const char* fmt, ...) {
  CHECK_OBJ(tdl, TODOLIST_MAGIC);
  CHECK(func != nullptr);
  CHECK(when >= 0.0);
  CHECK(repeat >= 0.0);
  CHECK(fmt != nullptr);
  va_list ap;
  va_start(ap, fmt);
  todo* tp = todo_new(func, priv, repeat, fmt, ap);
  va_end(ap);
  TB_Now(&tp->when);
  TS_Add(&tp->when, when);
  todo_insert(tdl, tp);
  return tp;
}

void TODO_Cancel(todolist* tdl, todo** tp) {
  CHECK_OBJ(tdl, TODOLIST_MAGIC);
  CHECK(tp != nullptr);
  CHECK(*tp != nullptr);
  todo* job = tdl->jobs.first;
  while (job != nullptr && job != *tp) job = tailq_next<todo, &todo::list>(job);
  CHECK(job != nullptr);
  CHECK_OBJ(job, TODO_MAGIC);
  todo_remove(tdl, job);
  *tp = nullptr;
}

void TODO_Shift(todolist* tdl, double dt) {
  CHECK_OBJ(tdl, TODOLIST_MAGIC);
  for (todo* tp = tdl->jobs.first; tp != nullptr; tp = tailq_next<todo, &todo::list>(tp))
    TS_Add(&tp->when, dt);
}

int TODO_Run(ocx* o, todolist* tdl) {
  CHECK_OBJ(tdl, TODOLIST_MAGIC);
  int rv = TODO_PROCEED;
  // The first job is taken afresh on every turn: a job may have queued or
  // cancelled others.
  while (todo* tp = tdl->jobs.first) {
    int slept = TS_SleepUntil(&tp->when);
    if (slept == 1) return TODO_INTERRUPTED;
    CHECK(slept == 0);
    char buf[40];
    TS_Format(buf, sizeof buf, &tp->when);
    Put(o, OCX_TRACE, "Now %s %s\n", buf, tp->name);
    rv = tp->func(o, tdl, tp->priv);
    if (rv == TODO_STOP) return TODO_STOP;
    if (rv == TODO_FINISHED || tp->repeat == 0.0) {
      todo_remove(tdl, tp);
    } else if (rv == TODO_PROCEED) {
      // The next due time counts from this one, not from the end of the call.
      TS_Add(&tp->when, tp->repeat);
      tailq_remove<todo, &todo::list>(&tdl->jobs, tp);
      todo_insert(tdl, tp);
    } else {
      INTERNAL_ERROR("Invalid Return from todo->func");
    }
  }
  return rv;
}

}  // namespace veltor
