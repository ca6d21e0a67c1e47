// Many requests of one peer, read by a socket of the test's own that stands
// for the server and never answers: every request leaves from a socket of its
// own, with transmit bits that never repeat and are not the clock, and the
// client's sockets do not pile up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "driver/mem.h"
#include "net/udp.h"
#include "ntp/ntp_peer.h"
#include "tests/net/loopback.h"
#include "tests/support/fake_clock.h"

namespace veltor {
namespace {

using testing::bound_socket;

// Every reading a second after the one before: an exchange's time is up at
// its first look, so it only checks what is queued and returns at once.
double seconds;
timestamp* a_second_a_reading(timestamp* storage) {
  seconds += 1.0;
  return TS_Double(storage, seconds);
}

struct request {
  aros::UWORD port;
  std::uint64_t bits;
};

// The next request at the server socket, waited for up to a second: AROS's
// stack delivers even on loopback in a task of its own, a little later.
request received(aros::LONG server) {
  udp_socket srv{UDP_SOCKET_MAGIC, server, false, -1};
  unsigned char buf[64], from[128];
  aros::socklen_t from_len = 0;
  timestamp ts;
  EXPECT_EQ(UdpTimedRx(nullptr, &srv, aros::AF_INET, from, &from_len, &ts, buf, sizeof buf, 1.0),
            48);
  aros::sockaddr_in sender;
  std::memcpy(&sender, from, sizeof sender);
  std::uint64_t bits = 0;
  for (int i = 40; i < 48; i++) bits = bits << 8 | buf[i];
  return {aros::port_from_net(sender.sin_port), bits};
}

TEST(PeerRequests, EachLeavesFromASocketOfItsOwnWithBitsNoOneCouldGuess) {
  testing::install_fake_clock();
  seconds = 1.5e9;
  TB_Now = a_second_a_reading;
  aros::sockaddr_in server_address;
  aros::LONG server = bound_socket(&server_address);
  ntp_peer* np = NTP_Peer_New("server.test", &server_address, sizeof server_address);
  udp_socket* usc = UdpTimedSocket(nullptr);

  constexpr int REQUESTS = 3000;
  std::vector<std::uint64_t> sent;
  std::set<aros::UWORD> ports;
  std::set<int> descriptors;
  int port_kept = 0, not_as_packed = 0, clock_seconds = 0;
  aros::UWORD last_port = 0;
  for (int i = 0; i < REQUESTS; i++) {
    ASSERT_EQ(NTP_Peer_Poll(nullptr, usc, np, 0.8), 0);
    descriptors.insert(usc->fd);
    request r = received(server);
    if (r.bits != NTP_Packet_Wire(&np->tx_pkt->ntp_transmit)) not_as_packed++;
    // The clock read at the send, to the second, is not in the request.
    if (r.bits >> 32 == NTP_Packet_Wire(&np->ts_tx) >> 32) clock_seconds++;
    if (r.port == last_port) port_kept++;
    last_port = r.port;
    ports.insert(r.port);
    sent.push_back(r.bits);
  }
  EXPECT_EQ(not_as_packed, 0);
  EXPECT_EQ(clock_seconds, 0);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end()) << "a transmit repeated";
  // Two requests in a row never share a port; over the run the system's
  // choices may meet again, but most differ.
  EXPECT_EQ(port_kept, 0);
  EXPECT_GT(ports.size(), static_cast<std::size_t>(REQUESTS / 2));
  // The new socket opens before the old one closes: two descriptors in turn.
  EXPECT_LE(descriptors.size(), 2u);

  UDP_Socket_Destroy(usc);
  aros::CloseSocket(server);
  freeall();
}

}  // namespace
}  // namespace veltor
