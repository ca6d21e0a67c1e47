// One NTP server address and one request/reply exchange with it: a reply
// counts only when it is 48 bytes long, comes from the server's address and
// port to the socket that sent this very request, and echoes the request's
// transmit bits. Those are random, so that a forger who cannot see the
// request cannot make a reply that answers it, and the request does not tell
// the client's time; the real send time stays here.
#include "ntp/ntp_peer.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "aros/entropy.h"
#include "diag/check.h"
#include "diag/user_break.h"
#include "driver/mem.h"
#include "net/agetaddrinfo.h"
#include "net/suckaddr.h"
#include "ntp/ntp_tools.h"

namespace veltor {
namespace {

constexpr std::size_t PEER_BUF_LEN = 100;     // request and reply buffer
constexpr std::size_t PEER_SENDER_LEN = 128;  // room for the sender's address

// Once an exchange's time is up, it reads only datagrams already queued, and
// no more than these: a flood must not hold it open.
constexpr int PEER_LATE_READS = 16;
// The datagrams of a wrong length an exchange shows one by one; it counts
// the rest and shows their number at its end.
constexpr int PEER_DROPS_SHOWN = 5;

ntp_packet* ntp_peer_new_packet() {
  ntp_packet* pkt;
  ALLOC_RECORD(pkt, NTP_PACKET_MAGIC);
  return pkt;
}

struct drop_count {
  int shown;
  int unshown;
};

// True while the next dropped datagram is still shown one by one.
bool shows_next_drop(const drop_count* drops) { return drops->shown < PEER_DROPS_SHOWN; }

void drop_wrong_length(ocx* o, const ntp_peer* np, drop_count* drops, int len) {
  if (!shows_next_drop(drops)) {
    drops->unshown++;
    return;
  }
  drops->shown++;
  Put(o, OCX_DEBUG, "Rx peer %s %s got len=%d\n", np->hostname, np->ip, len);
}

// Waits for the reply to the request just sent: 1 when it came, 0 when the
// time ran out first.
int peer_await_reply(ocx* o, udp_socket* usc, ntp_peer* np, double tmo, drop_count* drops) {
  unsigned char buf[PEER_BUF_LEN];
  timestamp t0;
  TB_Now(&t0);
  int late_reads = 0;
  for (;;) {
    timestamp now;
    TB_Now(&now);
    double left = tmo - TS_Diff(&now, &t0);
    // A limit of exactly 0 would make UdpTimedRx wait without end: once the
    // time is up, only look at what is already there.
    if (left <= 0.0) {
      if (late_reads++ == PEER_LATE_READS) return 0;
      left = -1.0;
    }

    alignas(8) unsigned char sender[PEER_SENDER_LEN];
    aros::socklen_t sender_len = 0;
    timestamp ts_rx;
    int n = UdpTimedRx(o, usc, aros::AF_INET, sender, &sender_len, &ts_rx, buf, sizeof buf, left,
                       !shows_next_drop(drops));
    if (n == 0) return 0;
    if (n == UDP_RX_TOO_LONG) {
      // The sender's fault, not the receive's: the host does not tell how
      // long the datagram was, so the buffer's size stands for it.
      drop_wrong_length(o, np, drops, static_cast<int>(sizeof buf));
      continue;
    }
    if (n < 0 && n != UDP_RX_EMPTY) Fail(o, 1, "Rx failed\n");
    // An empty datagram carries nothing to check but its sender's address,
    // which anyone can forge: from the server or not, it is dropped like any
    // datagram of a wrong length, and the wait for the reply goes on.
    if (n == UDP_RX_EMPTY) n = 0;
    if (n != static_cast<int>(NTP_PACKET_LEN)) {
      drop_wrong_length(o, np, drops, n);
      continue;
    }
    // A datagram from anyone else, a late reply from another server among
    // them, is not for this exchange.
    if (!SA_Equal(sender, sender_len, np->sa, static_cast<aros::socklen_t>(np->sa_len))) continue;
    CHECK(NTP_Packet_Unpack(np->rx_pkt, buf, NTP_PACKET_LEN) != nullptr);
    // Anything but an exact echo of this request's bits is a late reply to
    // an earlier request, or forged.
    if (NTP_Packet_Wire(&np->rx_pkt->ntp_origin) == NTP_Packet_Wire(&np->tx_pkt->ntp_transmit)) {
      np->rx_pkt->ntp_origin = np->ts_tx;
      np->rx_pkt->ts_rx = ts_rx;
      return 1;
    }
  }
}

// Readies the request: a socket of its own and fresh transmit bits. False,
// after a debug line, when either cannot be had.
bool peer_ready_request(ocx* o, udp_socket* usc, ntp_peer* np) {
  if (!Udp_Renew(o, usc)) {
    Put(o, OCX_DEBUG, "Tx peer %s %s: no socket (%s)\n", np->hostname, np->ip,
        std::strerror(errno));
    return false;
  }
  std::uint64_t bits;
  if (aros::GetEntropy(&bits, sizeof bits) != 0) {
    Put(o, OCX_DEBUG, "Tx peer %s %s: no random bits\n", np->hostname, np->ip);
    return false;
  }
  NTP_Packet_FromWire(&np->tx_pkt->ntp_transmit, bits);
  return true;
}

// The send time at the resolution a transmit time has on the wire, as the
// request would have carried it.
void peer_stamp_send(ntp_peer* np) {
  TB_Now(&np->ts_tx);
  np->ts_tx.fraction &= ~std::uint64_t{0xffffffff};
}

}  // namespace

ntp_peer* NTP_Peer_New(const char* hostname, const void* sa, unsigned salen) {
  CHECK(hostname != nullptr);
  CHECK(sa != nullptr);
  char host[1025];
  char serv[32];
  CHECK(getnameinfo(static_cast<const aros::sockaddr*>(sa), salen, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0);

  ntp_peer* np;
  ALLOC_RECORD(np, NTP_PEER_MAGIC);
  np->sa_len = static_cast<int>(salen);
  np->sa = static_cast<aros::sockaddr*>(allocmem(salen));
  CHECK(np->sa != nullptr);
  std::memcpy(np->sa, sa, salen);
  np->hostname = allocstr(hostname);
  CHECK(np->hostname != nullptr);
  np->ip = allocstr(host);
  CHECK(np->ip != nullptr);
  np->tx_pkt = ntp_peer_new_packet();
  np->rx_pkt = ntp_peer_new_packet();
  NTP_Tool_Client_Req(np->tx_pkt);
  return np;
}

ntp_peer* NTP_Peer_NewLookup(ocx* o, const char* hostname) {
  CHECK(hostname != nullptr);
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = aros::SOCK_DGRAM;
  addrinfo* res = nullptr;
  errno = 0;
  int err = getaddrinfo(hostname, "123", &hints, &res);
  if (err != 0) {
    Break_CheckFailed(errno);  // a look-up the user broke off is a break, not a failure
    Fail(o, 0, "hostname '%s', port '123': %s\n", hostname, gai_strerror(err));
  }
  // A name may resolve to no address at all; there is no first one to take.
  if (res == nullptr) Fail(o, 0, "hostname %s no IP# found.\n", hostname);
  ntp_peer* np = NTP_Peer_New(hostname, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  return np;
}

void NTP_Peer_Destroy(ntp_peer* np) {
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  freemem(np->sa);
  freemem(np->hostname);
  freemem(np->ip);
  FREE_RECORD(np->tx_pkt);
  FREE_RECORD(np->rx_pkt);
  FREE_RECORD(np);
}

// The codes of the kiss-o'-death replies heeded, by their ntp_kiss.
const char kiss_codes[][5] = {"", "RATE", "DENY", "RSTR"};

ntp_kiss NTP_Peer_Kiss(const ntp_peer* np) {
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  const ntp_packet* rx = np->rx_pkt;
  if (rx->ntp_stratum != 0) return NTP_KISS_NONE;
  for (int kiss = NTP_KISS_RATE; kiss <= NTP_KISS_RSTR; kiss++) {
    if (std::memcmp(rx->ntp_refid, kiss_codes[kiss], sizeof rx->ntp_refid) == 0)
      return static_cast<ntp_kiss>(kiss);
  }
  return NTP_KISS_NONE;
}

const char* NTP_Peer_KissCode(ntp_kiss kiss) { return kiss_codes[kiss]; }

int NTP_Peer_Poll(ocx* o, udp_socket* usc, ntp_peer* np, double tmo) {
  CHECK(usc != nullptr);
  CHECK_OBJ(np, NTP_PEER_MAGIC);
  CHECK(tmo > 0.0 && tmo <= 1.0);

  if (!peer_ready_request(o, usc, np)) return 0;
  unsigned char buf[PEER_BUF_LEN];
  int len = NTP_Packet_Pack(buf, sizeof buf, np->tx_pkt);
  peer_stamp_send(np);
  long sent = Udp_Send(o, usc, np->sa, static_cast<aros::socklen_t>(np->sa_len), buf,
                       static_cast<std::size_t>(len));
  if (sent != len) {
    Put(o, OCX_DEBUG, "Tx peer %s %s got %zd (%s)\n", np->hostname, np->ip,
        static_cast<std::make_signed_t<std::size_t>>(sent), std::strerror(errno));
    return 0;
  }

  drop_count drops{};
  int result = peer_await_reply(o, usc, np, tmo, &drops);
  if (drops.unshown > 0)
    Put(o, OCX_DEBUG, "Rx peer %s %s dropped %d more\n", np->hostname, np->ip, drops.unshown);
  return result;
}

}  // namespace veltor
