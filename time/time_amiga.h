// The system clock timebase: the four hooks on timer.device's clock, the
// synchronisation budget and the save to the battery clock.
#pragma once

#include "time/todo.h"

namespace veltor {

void Time_Amiga(todolist* tdl);
void Time_Amiga_Passive();
void amiga_sync_time(int seconds);
void amiga_save_time();

}  // namespace veltor
