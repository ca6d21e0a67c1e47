// The peer set: host names become groups of peers, polled in turn on a ramped
// schedule.
#pragma once

#include <cstdint>

#include "ntp/ntp_peer.h"
#include "time/todo.h"

namespace veltor {

constexpr std::uint32_t NTP_PEERSET_MAGIC = 0x0bf873d0;
constexpr std::uint32_t NTP_GROUP_MAGIC = 0xdd5f58de;

struct ntp_group {
  std::uint32_t magic;
  tailq_link<ntp_group> link;
  char* hostname;
  int npeer;
};

struct ntp_peerset {
  std::uint32_t magic;
  tailq_head<ntp_peer> peers;
  int npeer;
  tailq_head<ntp_group> groups;
  int ngroup;
  udp_socket* usc;
  double poll_time;
  double ramp_end;
  double poll_period;
  double ramp_polls;
  // A keeping run's set (NTP_PeerSet_Keep): its look-ups wait for the
  // network, and its first usable reply after a silence starts the ramp again.
  bool keeping;
  bool heard;          // a usable reply has come since polling started
  int unheard_polls;   // polls before the first usable reply
};

ntp_peerset* NTP_PeerSet_New(ocx* o);
// Marks the set as a run's that keeps the clock (no SYNC), before the names
// are added: a look-up that fails for a reason that can pass is tried again,
// 1 s later and then at twice the wait up to 64 s, with a debug line each;
// and when the first usable reply comes after polls that brought none, the
// start-up ramp starts again from that reply, as it would have from a start
// with the network up.
void NTP_PeerSet_Keep(ntp_peerset* nps);
// The poll period a keeping loop asks for while it learns the clock: every
// peer is then polled every `seconds` (never under 16 s, nor over the usual
// period), the next poll coming sooner at once; 0 asks for the usual period.
// A SYNC run never asks.
void NTP_PeerSet_Want_Period(double seconds);
int NTP_PeerSet_Add(ocx* o, ntp_peerset* nps, const char* hostname);
void NTP_PeerSet_AddSim(ocx* o, ntp_peerset* nps, const char* hostname, const char* ip);
ntp_peer* NTP_PeerSet_Iter0(const ntp_peerset* nps);
ntp_peer* NTP_PeerSet_IterN(const ntp_peerset* nps, const ntp_peer* np);
void NTP_PeerSet_Poll(ocx* o, ntp_peerset* nps, udp_socket* usc, todolist* tdl);

}  // namespace veltor
