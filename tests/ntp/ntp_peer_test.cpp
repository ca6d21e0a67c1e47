// The peer exchange against the scriptable test server on loopback addresses
// 127.0.7.x (one address per test, so the tests may run side by side).
// Not on AROS: needs the test server and host names from the stand-in's resolver.
#include "ntp/ntp_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "aros/standin/net_backend.h"
#include "aros/standin/socket_errno.h"
#include "aros/timer.h"
#include "diag/ocx_stdio.h"
#include "tests/support/fake_hosts.h"
#include "tests/support/scoped.h"
#include "tests/support/test_server.h"

namespace veltor {
namespace {

using Clock = std::chrono::steady_clock;
using testing::test_server;

// The host clock, counted from 1978 as the system's timestamps are, so that
// the server's times and ours are on one scale.
timestamp* host_now(timestamp* storage) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return TS_Nanosec(storage, ns / 1000000000 - aros::EPOCH_1978_UNIX, ns % 1000000000);
}

bool same_time(const timestamp& a, const timestamp& b) {
  return a.magic == b.magic && a.sec == b.sec && a.fraction == b.fraction;
}

aros::sockaddr_in address_of(const char* dotted, int port = 123) {
  unsigned a, b, c, d;
  EXPECT_EQ(std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
  aros::sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = aros::AF_INET;
  auto* pb = reinterpret_cast<unsigned char*>(&sin.sin_port);
  pb[0] = static_cast<unsigned char>(port >> 8);
  pb[1] = static_cast<unsigned char>(port);
  auto* ab = reinterpret_cast<unsigned char*>(&sin.sin_addr);
  ab[0] = static_cast<unsigned char>(a);
  ab[1] = static_cast<unsigned char>(b);
  ab[2] = static_cast<unsigned char>(c);
  ab[3] = static_cast<unsigned char>(d);
  return sin;
}

ntp_peer* peer_at(const char* dotted, int port = 123) {
  aros::sockaddr_in sin = address_of(dotted, port);
  return NTP_Peer_New("server.test", &sin, sizeof sin);
}

class PeerPoll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TB_Now = host_now;
    EnableDebug();
    // The socket library reports its errors in the program's errno.
    aros::socket_errno::point_errno(reinterpret_cast<aros::LONG*>(&errno));
    usc = UdpTimedSocket(nullptr);
  }

  // One exchange: its result, its duration in seconds, and the debug output.
  struct outcome {
    int result;
    double seconds;
    std::string debug;
  };
  static outcome poll(ntp_peer* np, double tmo = 0.8) {
    ::testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    int r = NTP_Peer_Poll(nullptr, usc, np, tmo);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return {r, s, ::testing::internal::GetCapturedStdout()};
  }

  static udp_socket* usc;
};
udp_socket* PeerPoll::usc;

TEST(PeerNew, DottedAddressAndClientRequest) {
  aros::sockaddr_in sin = address_of("127.0.7.1");
  ntp_peer* np = NTP_Peer_New("Server.Test", &sin, sizeof sin);
  ASSERT_NE(np, nullptr);
  EXPECT_EQ(np->magic, NTP_PEER_MAGIC);
  EXPECT_STREQ(np->hostname, "Server.Test");
  EXPECT_STREQ(np->ip, "127.0.7.1");
  EXPECT_EQ(np->sa_len, 16);
  EXPECT_EQ(std::memcmp(np->sa, &sin, sizeof sin), 0);
  EXPECT_EQ(np->filter_func, nullptr);
  EXPECT_EQ(np->dup_of, nullptr);
  TB_Now = host_now;
  unsigned char buf[48];
  ASSERT_EQ(NTP_Packet_Pack(buf, sizeof buf, np->tx_pkt), 48);
  EXPECT_EQ(buf[0], 0xE3);
  EXPECT_EQ(np->rx_pkt->magic, NTP_PACKET_MAGIC);
  NTP_Peer_Destroy(np);
}

TEST(PeerNew, LookupTakesTheFirstAddress) {
  testing::fake_hosts hosts({{"two.test", {"127.0.7.3", "127.0.7.4"}}, {"none.test", {}}});
  ntp_peer* np = NTP_Peer_NewLookup(nullptr, "two.test");
  EXPECT_STREQ(np->hostname, "two.test");
  EXPECT_STREQ(np->ip, "127.0.7.3");
  aros::sockaddr_in want = address_of("127.0.7.3");
  const auto* sin = reinterpret_cast<const aros::sockaddr_in*>(np->sa);
  EXPECT_EQ(sin->sin_family, aros::AF_INET);
  EXPECT_EQ(sin->sin_port, want.sin_port);
  EXPECT_EQ(sin->sin_addr.s_addr, want.sin_addr.s_addr);
  EXPECT_STREQ(NTP_Peer_NewLookup(nullptr, "127.0.7.2")->ip, "127.0.7.2");

  EXPECT_EXIT(NTP_Peer_NewLookup(nullptr, "nosuch.test"), ::testing::ExitedWithCode(1),
              "^Failure: hostname 'nosuch.test', port '123': hostname nor servname provided, "
              "or not known\n$");
  // No address at all: nothing to build the peer from.
  EXPECT_EXIT(NTP_Peer_NewLookup(nullptr, "none.test"), ::testing::ExitedWithCode(1),
              "^Failure: hostname none.test no IP# found.\n$");
}

TEST_F(PeerPoll, MatchingReplyIsTakenWithItsReceiveTime) {
  test_server srv("127.0.7.10");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.10");
  timestamp before, after;
  host_now(&before);
  outcome o = poll(np);
  host_now(&after);
  ASSERT_EQ(o.result, 1) << o.debug;
  EXPECT_EQ(o.debug, "");
  const ntp_packet* rx = np->rx_pkt;
  EXPECT_EQ(rx->ntp_mode, NTP_MODE_SERVER);
  EXPECT_EQ(rx->ntp_stratum, 2);
  // Its origin is the time the request left, kept here, not the bits it
  // echoed: inside the exchange, before the reply came.
  EXPECT_TRUE(same_time(rx->ntp_origin, np->ts_tx));
  EXPECT_GE(TS_Diff(&rx->ntp_origin, &before), -1e-6);
  EXPECT_LE(TS_Diff(&rx->ntp_origin, &rx->ts_rx), 0.0);
  // Taken the moment the reply was there: inside the exchange, and after the
  // server (on the same host clock) sent it.
  EXPECT_GE(TS_Diff(&rx->ts_rx, &before), 0.0);
  EXPECT_LE(TS_Diff(&rx->ts_rx, &after), 0.0);
  EXPECT_GE(TS_Diff(&rx->ts_rx, &rx->ntp_transmit), -1e-6);
  EXPECT_LT(TS_Diff(&rx->ts_rx, &rx->ntp_transmit), 0.1);

  auto log = srv.log_lines();
  ASSERT_EQ(log.size(), 1u);
  // The request as the server saw it: the template, and the transmit bits.
  char bits[17];
  std::snprintf(bits, sizeof bits, "%016llx",
                static_cast<unsigned long long>(NTP_Packet_Wire(&np->tx_pkt->ntp_transmit)));
  EXPECT_NE(log[0].find(std::string(" e30004fa00010000000100000000000092b6bd8000000000") +
                        "92b6bd800000000092b6bd8000000000" + bits + " "),
            std::string::npos)
      << log[0];
}

// Replies the exchange must not take: it waits on for its whole time limit
// and ends with 0, with a debug line only for datagrams of a wrong length.
struct ignored_case {
  const char* name;
  const char* script;
  const char* address;
  const char* debug;  // expected debug output, %s for "server.test <ip>"
};

// Named in test listings by its name alone.
void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

class PeerIgnores : public PeerPoll, public ::testing::WithParamInterface<ignored_case> {};

TEST_P(PeerIgnores, AndTimesOut) {
  const ignored_case& c = GetParam();
  test_server srv(c.address, std::string("--script ") + c.script);
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at(c.address);
  outcome o = poll(np);
  EXPECT_EQ(o.result, 0);
  EXPECT_GT(o.seconds, 0.78);
  EXPECT_LT(o.seconds, 1.2);
  char want[200];
  std::snprintf(want, sizeof want, c.debug, (std::string("server.test ") + c.address).c_str());
  EXPECT_EQ(o.debug, want);
  EXPECT_EQ(srv.log_lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PeerIgnores,
    ::testing::Values(ignored_case{"NoReply", "noreply", "127.0.7.20", ""},
                      ignored_case{"OriginLastBitFlipped", "badorigin", "127.0.7.21", ""},
                      ignored_case{"FromAnotherPort", "otherport", "127.0.7.22", ""},
                      ignored_case{"FromAnotherAddress", "otheraddr=127.0.7.99", "127.0.7.23", ""},
                      ignored_case{"WithAuthenticator", "len=68", "127.0.7.24",
                                   "Rx peer %s got len=68\n"},
                      // Longer than the buffer: the length shown is the buffer's.
                      ignored_case{"TooLong", "len=120", "127.0.7.25",
                                   "msg_flags = 0x10Rx peer %s got len=100\n"},
                      ignored_case{"TooLongFromAnotherAddress", "len=120+otheraddr=127.0.7.98",
                                   "127.0.7.26", "msg_flags = 0x10Rx peer %s got len=100\n"},
                      // Empty, from a stranger: dropped like any stranger's datagram.
                      ignored_case{"EmptyFromAnotherAddress", "len=0+otheraddr=127.0.7.97",
                                   "127.0.7.27", "Rx peer %s got len=0\n"},
                      ignored_case{"EmptyFromAnotherPort", "len=0+otherport", "127.0.7.28",
                                   "Rx peer %s got len=0\n"},
                      // Empty, from the server's own address and port: no more
                      // than a stranger's, whose sender anyone can forge.
                      ignored_case{"EmptyFromTheServer", "len=0", "127.0.7.29",
                                   "Rx peer %s got len=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerPoll, StaleRepliesAreDroppedBeforeTheMatchingOne) {
  test_server srv("127.0.7.30", "--script stale=2");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.30");
  outcome o = poll(np);
  ASSERT_EQ(o.result, 1);
  EXPECT_LT(o.seconds, 0.5);
  EXPECT_TRUE(same_time(np->rx_pkt->ntp_origin, np->ts_tx));
}

TEST_F(PeerPoll, RepliesQueuedFromTheLastExchangeAreDroppedInTheNext) {
  // The first exchange gives up before both late replies come.
  test_server srv("127.0.7.32", "--script hold=0.3+stale=1,normal");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.32");
  EXPECT_EQ(poll(np, 0.1).result, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  outcome o = poll(np);
  ASSERT_EQ(o.result, 1);
  EXPECT_TRUE(same_time(np->rx_pkt->ntp_origin, np->ts_tx));
}

TEST_F(PeerPoll, TooLongDatagramDoesNotEndTheRun) {
  test_server srv("127.0.7.33", "--script len=120");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.33");
  EXPECT_EQ(poll(np, 0.2).result, 0);
  srv.control("script normal");
  EXPECT_EQ(poll(np).result, 1);
}

// An empty datagram from the server's address and port, as a blind sender
// can forge it, ahead of the reply: dropped, and the reply that follows taken.
TEST_F(PeerPoll, EmptyDatagramFromTheServerLeavesTheReplyToCome) {
  test_server srv("127.0.7.34", "--script empty+hold=0.2");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.34");
  outcome o = poll(np);
  EXPECT_EQ(o.result, 1);
  EXPECT_GT(o.seconds, 0.19);
  EXPECT_EQ(o.debug, "Rx peer server.test 127.0.7.34 got len=0\n");
  EXPECT_TRUE(same_time(np->rx_pkt->ntp_origin, np->ts_tx));
}

TEST_F(PeerPoll, LongestTimeLimitIsAccepted) {
  test_server srv("127.0.7.35");
  ASSERT_TRUE(srv.ok());
  EXPECT_EQ(poll(peer_at("127.0.7.35"), 1.0).result, 1);
}

TEST_F(PeerPoll, FailedSendIsReportedAndEndsTheExchange) {
  // Port 0 cannot be sent to.
  outcome o = poll(peer_at("127.0.7.36", 0));
  EXPECT_EQ(o.result, 0);
  EXPECT_LT(o.seconds, 0.1);
  EXPECT_EQ(o.debug, "Tx peer server.test 127.0.7.36 got -1 (Invalid argument)\n");
}

// A reply that echoes the request before, from the server's own address and
// port, answers no request of this exchange.
TEST_F(PeerPoll, ReplayOfTheRequestBeforeIsIgnored) {
  test_server srv("127.0.7.43", "--script normal,replay");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.43");
  ASSERT_EQ(poll(np).result, 1);
  outcome o = poll(np, 0.3);
  EXPECT_EQ(o.result, 0);
  EXPECT_GT(o.seconds, 0.28);
  EXPECT_EQ(srv.log_lines().size(), 2u);
}

aros::LONG no_socket(aros::LONG, aros::LONG, aros::LONG) {
  aros::socket_errno::set_errno(EMFILE);
  return -1;
}

// Only the run's first socket is opened at start-up: one that cannot be had
// for a later request fails that poll, and the next poll goes on.
TEST_F(PeerPoll, NoSocketForALaterRequestFailsThatPollAlone) {
  test_server srv("127.0.7.39");
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.39");
  ASSERT_EQ(poll(np).result, 1);
  {
    testing::scoped_replacement failing(aros::socket_backend.socket, no_socket);
    outcome o = poll(np);
    EXPECT_EQ(o.result, 0);
    EXPECT_LT(o.seconds, 0.1);
    EXPECT_EQ(o.debug, "Tx peer server.test 127.0.7.39: no socket (Too many open files)\n");
  }
  EXPECT_EQ(poll(np).result, 1);
  EXPECT_EQ(srv.log_lines().size(), 2u);  // the failed poll sent nothing
}

aros::LONG failing_recvmsg(aros::LONG, aros::msghdr*, aros::LONG) {
  aros::socket_errno::set_errno(EIO);
  return -1;
}

TEST_F(PeerPoll, FailingReceiveEndsTheProgram) {
  test_server srv("127.0.7.38");  // its reply makes the socket readable
  ASSERT_TRUE(srv.ok());
  ntp_peer* np = peer_at("127.0.7.38");
  EXPECT_EXIT(
      {
        testing::scoped_replacement failing(aros::socket_backend.recvmsg, failing_recvmsg);
        NTP_Peer_Poll(nullptr, usc, np, 0.8);
      },
      ::testing::ExitedWithCode(1), "^Failure: Rx failed\nerrno = 5 \\(Input/output error\\)\n$");
}

// A socket of the client's own, bound to 127.0.0.1, with datagrams of 49 bytes
// from a stranger queued at it.
class PeerFlooded : public PeerPoll {
 protected:
  void SetUp() override {
    flooded = UdpTimedSocket(nullptr);
    aros::sockaddr_in any = address_of("127.0.0.1", 0);
    ASSERT_EQ(aros::bind(flooded->fd, reinterpret_cast<aros::sockaddr*>(&any), sizeof any), 0);
    aros::socklen_t len = sizeof client;
    ASSERT_EQ(aros::getsockname(flooded->fd, reinterpret_cast<aros::sockaddr*>(&client), &len), 0);
    stranger = aros::socket(aros::AF_INET, aros::SOCK_DGRAM, 0);
    ASSERT_GE(stranger, 0);
  }
  void TearDown() override {
    aros::CloseSocket(stranger);
    UDP_Socket_Destroy(flooded);
    TB_Now = host_now;
  }
  void queue(int count) {
    const unsigned char junk[49] = {0x24};
    for (int i = 0; i < count; i++)
      ASSERT_EQ(aros::sendto(stranger, junk, sizeof junk, 0,
                             reinterpret_cast<aros::sockaddr*>(&client), sizeof client),
                49);
  }
  int queued() {
    int n = 0;
    unsigned char buf[64], from[128];
    aros::socklen_t from_len = 0;
    timestamp ts;
    while (UdpTimedRx(nullptr, flooded, aros::AF_INET, from, &from_len, &ts, buf, sizeof buf,
                      -1.0, true) == 49)
      n++;
    return n;
  }

  udp_socket* flooded = nullptr;
  aros::sockaddr_in client{};
  aros::LONG stranger = -1;
};

// The clock reads one time for the request's transmit time and the start of
// the exchange, and a time past the exchange's limit ever after.
int clock_reads;
timestamp* limit_passes_at_once(timestamp* storage) {
  return TS_Double(storage, clock_reads++ < 2 ? 1000.0 : 1010.0);
}

TEST_F(PeerFlooded, OnceTheTimeIsUpOnlyAFewQueuedDatagramsAreRead) {
  queue(40);
  clock_reads = 0;
  TB_Now = limit_passes_at_once;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(NTP_Peer_Poll(nullptr, flooded, peer_at("127.0.7.40"), 0.8), 0);
  std::string debug = ::testing::internal::GetCapturedStdout();
  TB_Now = host_now;
  std::string line = "Rx peer server.test 127.0.7.40 got len=49\n";
  EXPECT_EQ(debug, line + line + line + line + line +
                       "Rx peer server.test 127.0.7.40 dropped 11 more\n");
  EXPECT_EQ(queued(), 24);
}

TEST_F(PeerFlooded, ExchangeEndsAtItsLimitWhileTheFloodGoesOn) {
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    // Bounded: at most 3 seconds, however the exchange ends.
    auto end = Clock::now() + std::chrono::seconds(3);
    while (flooding && Clock::now() < end) queue(64);
  });
  ::testing::internal::CaptureStdout();
  auto t0 = Clock::now();
  int result = NTP_Peer_Poll(nullptr, flooded, peer_at("127.0.7.41"), 0.3);
  double taken = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string debug = ::testing::internal::GetCapturedStdout();
  flooding = false;
  flood.join();
  EXPECT_EQ(result, 0);
  EXPECT_GE(taken, 0.29);
  EXPECT_LT(taken, 1.0);  // long before the flood's own end at 3 s, even on a busy machine
  EXPECT_NE(debug.find("Rx peer server.test 127.0.7.41 dropped "), std::string::npos);
}

TEST_F(PeerFlooded, BreakEndsTheProgramInTheMiddleOfAnExchange) {
  queue(40);
  EXPECT_EXIT(
      {
        aros::SetSignal(aros::SIGBREAKF_CTRL_C, aros::SIGBREAKF_CTRL_C);
        NTP_Peer_Poll(nullptr, flooded, peer_at("127.0.7.42"), 0.8);
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST_F(PeerPoll, TimeLimitOutsideItsRangeIsFatal) {
  ntp_peer* np = peer_at("127.0.7.37");
  for (double tmo : {0.0, -0.5, 1.5})
    EXPECT_DEATH(NTP_Peer_Poll(nullptr, usc, np, tmo), "tmo > 0.0 && tmo <= 1.0") << tmo;
  EXPECT_DEATH(NTP_Peer_Poll(nullptr, nullptr, np, 0.5), "usc != nullptr");
  np->magic = 0;
  EXPECT_DEATH(NTP_Peer_Poll(nullptr, usc, np, 0.5), "NTP_PEER_MAGIC");
}

}  // namespace
}  // namespace veltor
