// Not on AROS: the stand-in's simulated network.
#include "aros/standin/sim/sim_net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/scoped.h"

namespace aros::sim {
namespace {

// A clock for the network: true time as a double of seconds since
// 1978-01-01, moved only by the network's own waits.
double true_time;
double local_offset;
std::vector<double> advances;

void test_now(std::uint64_t* sec, std::uint64_t* fraction) {
  double whole = std::floor(true_time);
  *sec = static_cast<std::uint64_t>(whole);
  *fraction = static_cast<std::uint64_t>(std::ldexp(true_time - whole, 64));
}
void test_advance(double seconds) {
  advances.push_back(seconds);
  true_time += seconds;
}
double test_local_offset() { return local_offset; }

std::uint32_t get32(const UBYTE* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A wire timestamp as seconds since 1978-01-01.
double wire_time(const UBYTE* p) {
  return static_cast<double>(get32(p) - aros::EPOCH_1978_NTP) + std::ldexp(get32(p + 4), -32);
}

sockaddr_in address(const char* ip, UWORD port) {
  sockaddr_in sin{};
  sin.sin_len = sizeof sin;
  sin.sin_family = AF_INET;
  sin.sin_port = port_to_net(port);
  sin.sin_addr.s_addr = inet_addr(ip);
  return sin;
}

class SimNet : public ::testing::Test {
 protected:
  void SetUp() override {
    true_time = 1000000.0;
    local_offset = 0.0;
    advances.clear();
    start({test_now, test_advance, test_local_offset}, 1);
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { EXPECT_EQ(CloseSocket(fd), 0); }

  veltor::testing::scoped_replacement<socket_ops> network{socket_backend, ops()};

  void serve(const char* ip, double offset, double delay, double jitter = 0.0,
             double loss = 0.0, delay_law law = delay_law::uniform) {
    server_model s{inet_addr(ip), offset, delay, jitter, 1, loss};
    s.law = law;
    add_server(s);
  }

  // A client request whose transmit timestamp is the bytes 1..8.
  LONG send_request(const char* ip, UWORD port = 123) {
    UBYTE req[48] = {0xE3, 0, 4, 0xFA};
    for (int i = 0; i < 8; i++) req[40 + i] = static_cast<UBYTE>(i + 1);
    sockaddr_in to = address(ip, port);
    return sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // WaitSelect on the socket alone; a limit below 0 waits without one.
  LONG wait(double limit) {
    fd_set r;
    fdset_clear(&r);
    fdset_add(fd, &r);
    if (limit < 0) return WaitSelect(fd + 1, &r, nullptr, nullptr, nullptr, nullptr);
    timeval tv{static_cast<ULONG>(limit), static_cast<ULONG>((limit - std::floor(limit)) * 1e6)};
    return WaitSelect(fd + 1, &r, nullptr, nullptr, &tv, nullptr);
  }

  LONG receive(UBYTE* buf, ULONG len, sockaddr_in* from, LONG* flags) {
    iovec v{buf, len};
    msghdr m{};
    m.msg_name = from;
    m.msg_namelen = sizeof *from;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    LONG n = recvmsg(fd, &m, 0);
    *flags = m.msg_flags;
    return n;
  }

  LONG fd = -1;
};

TEST_F(SimNet, ReplyArrivesAfterTheRoundTripWithTheClocksErrorsInIt) {
  serve("10.99.0.1", 0.002, 0.010);
  local_offset = 0.25;
  ASSERT_EQ(send_request("10.99.0.1"), 48);
  ASSERT_EQ(wait(0.8), 1);
  double round_trip = 0.020 + SERVER_HOLD;
  EXPECT_NEAR(true_time - 1000000.0, round_trip, 1e-9);

  UBYTE r[100];
  sockaddr_in from{};
  LONG flags = -1;
  ASSERT_EQ(receive(r, sizeof r, &from, &flags), 48);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr("10.99.0.1"));
  EXPECT_EQ(port_from_net(from.sin_port), 123);
  EXPECT_EQ(r[0], 0x24);  // leap 0, version 4, server
  EXPECT_EQ(r[1], 1);
  for (int i = 0; i < 8; i++) EXPECT_EQ(r[24 + i], i + 1) << "origin byte " << i;
  // The server's clock, as the client reads it: true time, less the local
  // clock's error, plus the server's own.
  double shift = 0.002 - 0.25;
  EXPECT_NEAR(wire_time(r + 32), 1000000.010 + shift, 1e-9);
  EXPECT_NEAR(wire_time(r + 40), 1000000.010 + SERVER_HOLD + shift, 1e-9);
  EXPECT_LT(wire_time(r + 16), wire_time(r + 40));
  EXPECT_EQ(counts().replies, 1);
}

TEST_F(SimNet, WaitTimesOutWhenNothingComesInTime) {
  serve("10.99.0.1", 0.0, 0.5);
  ASSERT_EQ(send_request("10.99.0.1"), 48);
  EXPECT_EQ(wait(0.8), 0);  // the reply is a whole second away
  EXPECT_NEAR(true_time - 1000000.0, 0.8, 1e-9);
  EXPECT_EQ(wait(0.8), 1);  // and arrives during the next wait
  EXPECT_NEAR(true_time - 1000000.0, 1.0 + SERVER_HOLD, 1e-9);
}

TEST_F(SimNet, NothingAnswersElsewhereOrWhenLost) {
  serve("10.99.0.1", 0.0, 0.01);
  serve("10.99.0.2", 0.0, 0.01, 0.0, 1.0);
  EXPECT_EQ(send_request("10.99.0.3"), 48);       // no server there
  EXPECT_EQ(send_request("10.99.0.1", 124), 48);  // not the NTP port
  EXPECT_EQ(send_request("10.99.0.2"), 48);       // always lost
  EXPECT_EQ(wait(0.8), 0);
  net_counts n = counts();
  EXPECT_EQ(n.requests, 1);
  EXPECT_EQ(n.lost, 1);
  EXPECT_EQ(n.replies, 0);
  // A wait without a limit for what will never come fails instead of hanging.
  EXPECT_EQ(wait(-1.0), -1);
  EXPECT_EQ(errno, EINTR);
}

TEST_F(SimNet, RepliesQueueInOrderOfArrival) {
  serve("10.99.0.1", 0.0, 0.030);
  serve("10.99.0.2", 0.0, 0.010);
  send_request("10.99.0.1");
  send_request("10.99.0.2");
  UBYTE r[100];
  sockaddr_in from{};
  LONG flags;
  ASSERT_EQ(wait(0.8), 1);
  ASSERT_EQ(receive(r, sizeof r, &from, &flags), 48);
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr("10.99.0.2"));
  ASSERT_EQ(receive(r, 20, &from, &flags), 20);  // a short buffer cuts the datagram
  EXPECT_EQ(flags, MSG_TRUNC);
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr("10.99.0.1"));
  EXPECT_NEAR(true_time - 1000000.0, 0.060 + SERVER_HOLD, 1e-9);
}

// What one exchange measures, as a client computes it from its four times.
struct exchange {
  double offset, round_trip;
};

// Each law's one-way delays, seen through what the client measures: a
// sample's offset error is half the difference of the two ways, its round
// trip their sum. Each way independent with variance v gives the offset
// error the standard deviation sqrt(2 v) / 2. A normal way may not go below
// zero: with no least delay, half the ways are cut to nothing.
TEST_F(SimNet, EachLawDrawsItsDelays) {
  const double ms = 1e-3;
  struct {
    const char* what;
    delay_law law;
    double delay, jitter;
    double offset_sd, mean_round_trip;
    double least_round_trip;  // no round trip is shorter
  } cases[] = {
      {"uniform up to 2 ms", delay_law::uniform, 10 * ms, 2 * ms, 2 * ms / std::sqrt(24.0),
       22 * ms, 20 * ms},
      {"exponential, 2 ms on average", delay_law::exponential, 10 * ms, 2 * ms,
       2 * ms / std::sqrt(2.0), 24 * ms, 20 * ms},
      {"normal, 2 ms sd", delay_law::normal, 10 * ms, 2 * ms, 2 * ms / std::sqrt(2.0), 20 * ms,
       0.0},
      {"normal, cut at zero", delay_law::normal, 0.0, 10 * ms,
       10 * ms * std::sqrt(0.25 - 0.25 / M_PI), 20 * ms / std::sqrt(2 * M_PI), 0.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    start({test_now, test_advance, test_local_offset}, 3);
    fd = socket(AF_INET, SOCK_DGRAM, 0);  // the start forgot the fixture's
    ASSERT_GE(fd, 0);
    serve("10.99.0.1", 0.0, k.delay, k.jitter, 0.0, k.law);
    const int n = 4000;
    std::vector<exchange> got;
    for (int i = 0; i < n; i++) {
      double t1 = true_time;
      ASSERT_EQ(send_request("10.99.0.1"), 48);
      ASSERT_EQ(wait(0.8), 1);
      UBYTE r[48];
      sockaddr_in from{};
      LONG flags;
      ASSERT_EQ(receive(r, sizeof r, &from, &flags), 48);
      double t2 = wire_time(r + 32), t3 = wire_time(r + 40), t4 = true_time;
      got.push_back({((t2 - t1) + (t3 - t4)) / 2, (t4 - t1) - (t3 - t2)});
      true_time += 1.0;
    }
    double sum = 0, squares = 0, round_trips = 0, least = 1.0;
    for (const exchange& e : got) {
      sum += e.offset;
      squares += e.offset * e.offset;
      round_trips += e.round_trip;
      least = std::fmin(least, e.round_trip);
    }
    double mean = sum / n;
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), k.offset_sd, 0.05 * k.offset_sd);
    EXPECT_NEAR(mean, 0.0, 5 * k.offset_sd / std::sqrt(n));
    EXPECT_NEAR(round_trips / n, k.mean_round_trip, 0.02 * k.mean_round_trip);
    EXPECT_GE(least, k.least_round_trip - 1e-9);
    if (k.law == delay_law::normal && k.delay > 0.0) {
      EXPECT_LT(least, 2 * k.delay);  // below DELAY too
    }
    if (k.delay == 0.0) {
      EXPECT_NEAR(least, 0.0, 1e-9);  // both ways cut to nothing
    }
  }
}

// The sequence is pinned: 32- and 64-bit builds must draw the same delays.
TEST(SimNetRandom, SequenceIsTheSameOnEveryBuild) {
  start({test_now, test_advance, test_local_offset}, 1);
  double first[3] = {uniform(), uniform(), uniform()};
  EXPECT_EQ(first[0], 0x1.122deafddb434p-3);
  EXPECT_EQ(first[1], 0x1.175c928118c7cp-3);
  EXPECT_EQ(first[2], 0x1.ce0b479deb99p-2);
  start({test_now, test_advance, test_local_offset}, 1);
  EXPECT_EQ(uniform(), first[0]);
}

}  // namespace
}  // namespace aros::sim
