// What a SYNC run did, told in one line at its end: the steps of the clock,
// how far off the clock is by the last measurement since the last step, and
// how many of the servers gave a usable reply.
#pragma once

namespace veltor {

struct combine_delta;

// Puts a watch between the combiner and the PLL, and between the PLL and the
// timebase's step: every combined offset and every step is noted on its way.
// Called once the timebase and the PLL are installed.
void Sync_Watch();
// Writes the result line on the debug channel; cd is the combiner of the run's
// peers, which counts the servers (CD_Servers, CD_Answered).
void Sync_Report(const combine_delta* cd);

}  // namespace veltor
