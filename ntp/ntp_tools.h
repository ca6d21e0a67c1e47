// The client request template and the one-line text form of a packet.
#pragma once

#include <cstddef>

#include "ntp/ntp_packet.h"

namespace veltor {

void NTP_Tool_Client_Req(ntp_packet* np);
void NTP_Tool_Format(char* p, std::size_t len, const ntp_packet* pkt);
int NTP_Tool_Scan(ntp_packet* pkt, const char* str);

}  // namespace veltor
