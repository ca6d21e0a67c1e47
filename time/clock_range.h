// What the system clock and the battery clock can hold, and the refusal of a
// step or a save that would put either outside it. Both count whole seconds
// since 1978-01-01 00:00:00 in 32 bits without sign, up to 2114-02-07
// 06:28:15: the system clock in local time, the battery clock in UTC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aros/timer.h"

namespace veltor {

// Ends the run through Fail, before anything is changed, when stepping the
// clock that reads now (UTC as the timebase reads it, modulo 2^32 seconds)
// by offset seconds would put it outside its range, or the time it then
// shows outside the battery clock's. zone: local time minus UTC, seconds.
void Time_Refuse_Step(const aros::timeval& now, double offset, std::int32_t zone);
// Ends the run through Fail when the UTC time of the clock reading now
// lies outside what the battery clock can hold.
void Time_Refuse_Save(const aros::timeval& now, std::int32_t zone);
// Seconds since 1978-01-01 00:00:00 (either sign) as "YYYY-MM-DD HH:MM:SS".
void Time_Format_Date(char* buf, std::size_t len, std::int64_t seconds);

}  // namespace veltor
