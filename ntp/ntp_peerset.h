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
  bool fixed;            // its address was given, not resolved: never looked up again
  bool looked_up_again;  // since the start, with an answer
  timestamp looked_up;   // when, the last time
};

// The driver's wiring of a peer that joins a set already polled (from a name
// looked up again), and its unwiring before a peer leaves the set for good.
using nps_peer_f = void(ntp_peer* np, void* priv);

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
  // Peers whose polling a DENY or RSTR ended; kept, so that their addresses
  // are not polled again when a name gives them once more.
  tailq_head<ntp_peer> refused;
  nps_peer_f* join_func;
  nps_peer_f* leave_func;
  void* wire_priv;
};

ntp_peerset* NTP_PeerSet_New(ocx* o);
// Marks the set as a run's that keeps the clock (no SYNC), before the names
// are added: a look-up that fails for a reason that can pass is tried again,
// 1 s later and then at twice the wait up to 64 s, with a debug line each;
// and when the first usable reply comes after polls that brought none, the
// start-up ramp starts again from that reply, as it would have from a start
// with the network up. A name all of whose addresses have brought no usable
// reply at their last 8 turns (or were refused by a kiss-o'-death) is looked
// up again, at most once in 30 minutes: the addresses it no longer gives
// leave the set, new ones join it, and those it still gives keep their state.
void NTP_PeerSet_Keep(ntp_peerset* nps);
// The poll period a keeping loop asks for while it learns the clock: every
// peer is then polled every `seconds` (never under 16 s, nor over the usual
// period), the next poll coming sooner at once; 0 asks for the usual period.
// A SYNC run never asks.
void NTP_PeerSet_Want_Period(double seconds);
int NTP_PeerSet_Add(ocx* o, ntp_peerset* nps, const char* hostname);
// A simulated server: a peer of address ip in the group hostname, which is
// never looked up again (nor is a name given as an address in numbers).
void NTP_PeerSet_AddSim(ocx* o, ntp_peerset* nps, const char* hostname, const char* ip);
ntp_peer* NTP_PeerSet_Iter0(const ntp_peerset* nps);
ntp_peer* NTP_PeerSet_IterN(const ntp_peerset* nps, const ntp_peer* np);
void NTP_PeerSet_Poll(ocx* o, ntp_peerset* nps, udp_socket* usc, todolist* tdl);

}  // namespace veltor
