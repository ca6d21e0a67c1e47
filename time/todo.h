// The scheduler: a list of jobs in order of due time, and the main loop that
// sleeps until the first is due and calls it.
#pragma once

#include <cstdint>

#include "driver/tailq.h"
#include "time/time_stuff.h"

namespace veltor {

constexpr std::uint32_t TODOLIST_MAGIC = 0x7db66255;
constexpr std::uint32_t TODO_MAGIC = 0x5279009a;

enum todo_result {
  TODO_PROCEED = 0,
  TODO_FINISHED = 1,
  TODO_STOP = -1,
  TODO_INTERRUPTED = -2,
};

struct todolist;
using todo_f = int(ocx* o, todolist* tdl, void* priv);

struct todo {
  std::uint32_t magic;
  tailq_link<todo> list;
  todo_f* func;
  void* priv;
  timestamp when;
  double repeat;
  char name[40];
};

struct todolist {
  std::uint32_t magic;
  tailq_head<todo> jobs;
};

todolist* TODO_NewList();
todo* TODO_ScheduleAbs(todolist* tdl, todo_f* func, void* priv, const timestamp* when,
                       double repeat, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));
todo* TODO_ScheduleRel(todolist* tdl, todo_f* func, void* priv, double when, double repeat,
                       const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void TODO_Cancel(todolist* tdl, todo** tp);
// Moves every queued job's due time by dt seconds: after the clock has been
// stepped by dt, each job keeps the time it had left. The order stays.
void TODO_Shift(todolist* tdl, double dt);
int TODO_Run(ocx* o, todolist* tdl);

}  // namespace veltor
