// The system clock timebase: the four hooks on timer.device's clock, the
// synchronisation budget and the save to the battery clock.
#pragma once

#include <cstdint>

#include "aros/timer.h"
#include "time/todo.h"

namespace veltor {

void Time_Amiga(todolist* tdl);
void Time_Amiga_Passive();
// Releases the timer the clock is read through; for the exit handler.
void Time_Amiga_Close();
void amiga_sync_time(int seconds);
void amiga_save_time();

// What the timebase lends the keeping of the clock (time/keep_clock.h), which
// reads and corrects the clock on the timebase's own request:
// the request the clock (local time) is read and set through, kept for the
// run; null when none can be had.
aros::timerequest* Time_Amiga_Request();
// Moves tv by whole microseconds, or by d seconds to the whole microsecond
// below; the seconds modulo 2^32, as the clock's own.
void Time_Add_Micros(aros::timeval* tv, std::int64_t micros);
void Time_Add_Seconds(aros::timeval* tv, double d);

}  // namespace veltor
