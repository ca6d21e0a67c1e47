// A keeping run's names looked up again, part of the peer set.
#pragma once

#include "ntp/ntp_peerset.h"

namespace veltor {

constexpr char NTP_SERVICE[] = "123";  // the servers' port

// In a keeping run, looks the name of ng up again when every address of it
// still polled has brought no usable reply at its last 8 turns (refused
// ones count as silent) and its last look-up again, if any, is 30 minutes
// ago: its addresses that the answer no longer gives leave the set, the new
// ones join it, one debug line tells. A look-up that fails, or gives no
// address, changes nothing and does not count.
void NTP_Group_Review(ocx* o, ntp_peerset* nps, ntp_group* ng);
// Whether name is an address in numbers, which no look-up can change.
bool NTP_Group_Numeric(const char* name);

// Part of the peer set: puts np into it as a peer of ng, new addresses in
// front, a repeated one at the end, naming the first peer of that address.
void ntp_peerset_insert(ocx* o, ntp_peerset* nps, ntp_group* ng, ntp_peer* np);

}  // namespace veltor
