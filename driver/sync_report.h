// What a SYNC run did, told in one line at its end: the steps of the clock,
// how far off the clock is by the last measurement since the last step, and
// how many peers gave a usable reply.
#pragma once

namespace veltor {

struct ntp_peerset;

// Puts a watch between the combiner and the PLL, and between the PLL and the
// timebase's step: every combined offset and every step is noted on its way.
// Called once the timebase and the PLL are installed.
void Sync_Watch();
// Writes the result line on the debug channel; npeers is the number of peers
// the run polled.
void Sync_Report(const ntp_peerset* nps, int npeers);

}  // namespace veltor
