// Keeping the clock: a run without SYNC makes the system clock run at the rate
// the loop gives TB_Adjust, by small corrections of the clock through
// timer.device's TR_SETSYSTIME, since that clock has no rate of its own to
// change.
#pragma once

namespace veltor {

// From now on the run keeps the clock. Called once by the driver of a run
// without SYNC, right after Time_Amiga (a run with a waiting budget never
// keeps the clock): the keeping cuts every TB_Sleep into pieces with a
// correction between them, and hands the pieces, every TB_Step and every
// TB_Adjust on to the timebase, TB_Adjust with the rates bounded to
// TB_RATE_LIMIT, so that its "KERNPLL" lines show the rate really applied.
void Keep_Clock();

}  // namespace veltor
