// One server address and one request/reply exchange with it.
#pragma once

#include <cstdint>

#include "driver/tailq.h"
#include "net/udp.h"
#include "ntp/ntp_packet.h"

namespace veltor {

constexpr std::uint32_t NTP_PEER_MAGIC = 0xbf0740a0;

struct ntp_peer;
struct ntp_group;
struct cd_basis;
// True when the reply was used: delivered with a trust above zero.
using nf_filter_f = bool(ocx* o, ntp_peer* np);

struct ntp_peer {
  std::uint32_t magic;
  char* hostname;
  char* ip;
  aros::sockaddr* sa;
  int sa_len;
  // The request: the client template, and as its transmit time 64
  // unpredictable bits, new for every request, that a reply must echo.
  ntp_packet* tx_pkt;
  // The last reply taken. Its origin is the request's send time (ts_tx), put
  // in place of the bits it echoed once they matched, so that the filter and
  // the trace see the time the request left.
  ntp_packet* rx_pkt;
  timestamp ts_tx;  // local time the last request was sent, at the wire's resolution
  // The filter hook: the poll job calls it after every exchange that brought
  // a reply (in rx_pkt, its local receive time in rx_pkt->ts_rx), and only
  // then. NF_New installs the packet filter, with its state in filter_priv; it
  // hands what it accepts on through combiner (the driver's CD_AddSource). Null:
  // replies are read and dropped.
  nf_filter_f* filter_func;
  void* filter_priv;
  cd_basis* combiner;
  tailq_link<ntp_peer> link;
  ntp_group* group;
  int state;  // 7 marks a duplicate address
  ntp_peer* dup_of;
  // The peer set's account of the address's turns: those in a row that
  // brought no usable reply, those still to skip and the skip the next RATE
  // brings (both 0 after a usable reply), and whether a DENY or RSTR ended
  // its polling.
  int silent_turns;
  int skip_turns;
  int rate_skip;
  bool refused;
};

constexpr int NTP_PEER_DUPLICATE = 7;

// What a reply taken says as a kiss-o'-death: stratum 0 with one of these
// codes in its reference id. Any other stratum 0 reply is no kiss.
enum ntp_kiss {
  NTP_KISS_NONE,
  NTP_KISS_RATE,  // ask less often
  NTP_KISS_DENY,  // ask no more
  NTP_KISS_RSTR,  // ask no more
};

ntp_peer* NTP_Peer_New(const char* hostname, const void* sa, unsigned salen);
ntp_peer* NTP_Peer_NewLookup(ocx* o, const char* hostname);
void NTP_Peer_Destroy(ntp_peer* np);
int NTP_Peer_Poll(ocx* o, udp_socket* usc, ntp_peer* np, double tmo);
// The kiss-o'-death of the reply in np->rx_pkt, and its code as text.
ntp_kiss NTP_Peer_Kiss(const ntp_peer* np);
const char* NTP_Peer_KissCode(ntp_kiss kiss);

}  // namespace veltor
