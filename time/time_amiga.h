// The system clock timebase: the four hooks on timer.device's clock, the
// synchronisation budget and the save to the battery clock.
#pragma once

#include "time/todo.h"

namespace veltor {

void Time_Amiga(todolist* tdl);
void Time_Amiga_Passive();
// Releases the timer the clock is read through; for the exit handler.
void Time_Amiga_Close();
void amiga_sync_time(int seconds);
void amiga_save_time();

}  // namespace veltor
