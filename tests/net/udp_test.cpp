#include "net/udp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/ocx_stdio.h"
#include "driver/mem.h"
#include "net/suckaddr.h"
#include "tests/net/loopback.h"
#include "tests/support/fake_clock.h"
#include "tests/support/on_aros.h"

namespace veltor {
namespace {

using testing::as_sockaddr;
using testing::bound_socket;
using testing::loopback_address;
using testing::readable_now;
using testing::seconds_taken;

// Starting at -1 makes a query that fails without writing a size miss the 65536 bound as well.
aros::LONG queue_room(aros::LONG fd) {
  aros::LONG room = -1;
  aros::socklen_t len = sizeof room;
  EXPECT_EQ(aros::getsockopt(fd, aros::SOCKET_LEVEL, aros::SOCKOPT_RCVBUF, &room, &len), 0);
  return room;
}

// A small queue is widened to 64 KiB, a larger one left as it is: the client's
// own socket, and sockets made small and large on purpose.
TEST(UdpQueue, SmallQueuesGetRoomForAtLeast64KiB) {
  udp_socket* client = UdpTimedSocket(nullptr);
  EXPECT_GE(queue_room(client->fd), 65536);
  UDP_Socket_Destroy(client);
  for (aros::LONG asked : {4096, 131072}) {
    SCOPED_TRACE(asked);
    aros::LONG s = aros::socket(aros::AF_INET, aros::SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(aros::setsockopt(s, aros::SOCKET_LEVEL, aros::SOCKOPT_RCVBUF, &asked, sizeof asked), 0);
    // The system may grant a size other than the one asked for, so the large queue is compared
    // with what it really had before the call.
    aros::LONG before = queue_room(s);
    udp_widen_queue(s);
    EXPECT_GE(queue_room(s), asked < 65536 ? 65536 : before);
    aros::CloseSocket(s);
  }
  freeall();
}

// Seconds are rounded to the nearest millisecond, so 0.0004 gives 0 and 0.0006 gives 1. Since -1
// stands for no limit, -0.0006 must not round to it: every negative limit becomes 0. 1e12 seconds
// would be 1e15 ms, past the range of int, and is held at INT_MAX.
TEST(UdpTimeout, MillisecondsOfTheLimit) {
  struct {
    double tmo;
    int ms;
  } cases[] = {
      {0.0, -1},  // no limit
      {0.0004, 0},   {0.0006, 1},   {0.8, 800}, {1.5, 1500},
      {-0.0006, 0},  {-3.0, 0},  // negative: look once, do not wait
      {1e12, INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(udp_timeout_ms(c.tmo), c.ms) << c.tmo;
}

// The client's socket, and a server socket on loopback that the tests drive
// through a record of its own.
class Udp : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_fake_clock(5000.0);
    client = UdpTimedSocket(nullptr);
    server.fd = bound_socket(&server_address);
  }
  // The client is destroyed here whatever the test did, so a test that destroys it must put a new
  // one in its place. The server record is a plain member, and only its descriptor needs closing.
  void TearDown() override {
    UDP_Socket_Destroy(client);
    aros::CloseSocket(server.fd);
    freeall();
  }

  // ASSERT_EQ returns from this helper only; after a failed send the test body still goes on.
  void client_sends(const void* data, std::size_t len) {
    ASSERT_EQ(Udp_Send(nullptr, client, &server_address, sizeof server_address, data, len),
              static_cast<long>(len));
  }
  int server_receives(void* buf, std::size_t len, double tmo, bool quiet = false) {
    return UdpTimedRx(nullptr, &server, aros::AF_INET, from, &from_len, &ts, buf, len, tmo, quiet);
  }

  udp_socket* client = nullptr;
  // The tag is needed because UdpTimedRx refuses a record without it; the descriptor is filled in
  // by SetUp.
  udp_socket server{UDP_SOCKET_MAGIC, -1, false, -1};
  aros::sockaddr_in server_address{};
  unsigned char from[128];
  // A result only: it goes in as 0 and comes back as 16, the size of a sockaddr_in, so it cannot
  // tell the receiver how much room from has.
  aros::socklen_t from_len = 0;
  timestamp ts{};
};

TEST_F(Udp, RequestAndReplyOnLoopback) {
  client_sends("request", 7);
  char buf[48];
  ASSERT_EQ(server_receives(buf, sizeof buf, 0.8), 7);
  EXPECT_EQ(std::string(buf, 7), "request");
  EXPECT_EQ(from_len, 16u);
  // The receive must leave the clock where SetUp put it, which is why the stamp can be compared
  // exactly.
  EXPECT_EQ(testing::fake_clock_seconds(), 5000.0);
  timestamp expected;
  TS_Double(&expected, 5000.0);
  EXPECT_EQ(TS_Diff(&ts, &expected), 0.0);

  // The reply goes to where the request came from, and comes from the server.
  ASSERT_EQ(Udp_Send(nullptr, &server, from, from_len, "reply", 5), 5);
  unsigned char reply_from[128];
  aros::socklen_t reply_len = 0;
  ASSERT_EQ(UdpTimedRx(nullptr, client, aros::AF_INET, reply_from, &reply_len, &ts, buf,
                       sizeof buf, 0.8),
            5);
  EXPECT_EQ(SA_Equal(reply_from, reply_len, &server_address, sizeof server_address), 1);
}

TEST_F(Udp, TimeLimitPassesWithoutADatagram) {
  char buf[48];
  int result = -9;
  double taken = seconds_taken([&] { result = server_receives(buf, sizeof buf, 0.06); });
  EXPECT_EQ(result, 0);
  // Slightly under the 60 ms asked for, to allow for timer granularity.
  EXPECT_GE(taken, 0.055);
  EXPECT_LT(taken, 1.0);

  taken = seconds_taken([&] { result = server_receives(buf, sizeof buf, -1.0); });
  EXPECT_EQ(result, 0);
  EXPECT_LT(taken, 0.5);  // at once, with room for a busy machine or an emulated one
}

TEST_F(Udp, NegativeLimitStillTakesAWaitingDatagram) {
  client_sends("x", 1);
  // A negative limit looks only once, so the datagram must already have arrived or the receive
  // would return 0.
  while (!readable_now(server.fd)) {
  }
  char buf[8];
  EXPECT_EQ(server_receives(buf, sizeof buf, -0.5), 1);
}

// The receive time is read while the datagram still waits in the socket.
udp_socket* watched;
bool pending_when_time_taken;
// TB_Now is a plain function pointer and cannot carry state, so the socket to look at and the
// answer pass through globals.
timestamp* watching_now(timestamp* storage) {
  pending_when_time_taken = readable_now(watched->fd);
  return TS_Double(storage, 1234.5);
}

TEST_F(Udp, ReceiveTimeIsTakenBeforeTheDatagramIsRead) {
  watched = &server;
  pending_when_time_taken = false;
  TB_Now = watching_now;
  client_sends("x", 1);
  char buf[8];
  ASSERT_EQ(server_receives(buf, sizeof buf, 0.8), 1);
  EXPECT_TRUE(pending_when_time_taken);
  EXPECT_FALSE(readable_now(server.fd));
  timestamp expected;
  TS_Double(&expected, 1234.5);
  EXPECT_EQ(TS_Diff(&ts, &expected), 0.0);
}

TEST_F(Udp, LongDatagramIsDroppedWithItsFlagsOnTheDebugChannel) {
  EnableDebug();
  unsigned char big[100] = {};
  client_sends(big, sizeof big);
  unsigned char buf[48];
  ::testing::internal::CaptureStdout();
  int result = server_receives(buf, sizeof buf, 0.8);
  if (veltor::testing::ON_AROS) {
    // AROS's TCP/IP stack cuts a long datagram to the buffer without a flag;
    // the exchange, whose buffer is longer than a packet, drops it for its length.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, static_cast<int>(sizeof buf));
  } else {
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "msg_flags = 0x10");
    EXPECT_EQ(result, UDP_RX_TOO_LONG);
  }

  // The socket goes on: the next datagram arrives as usual.
  client_sends("next", 4);
  // Four bytes, not the 52 left over from the long datagram: its tail does not stay in the queue.
  EXPECT_EQ(server_receives(buf, sizeof buf, 0.8), 4);

  // A quiet receive says the same without a word.
  client_sends(big, sizeof big);
  ::testing::internal::CaptureStdout();
  result = server_receives(buf, sizeof buf, 0.8, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(result, veltor::testing::ON_AROS ? static_cast<int>(sizeof buf) : UDP_RX_TOO_LONG);
}

TEST_F(Udp, ZeroByteDatagramIsToldFromATimeOutWithItsSender) {
  // Sent with the library call because Udp_Send treats a length of 0 as an internal error.
  aros::LONG sent = aros::sendto(client->fd, "", 0, 0, as_sockaddr(&server_address),
                                 sizeof server_address);
  ASSERT_EQ(sent, 0);
  char buf[8];
  EXPECT_EQ(server_receives(buf, sizeof buf, 0.8), UDP_RX_EMPTY);
  EXPECT_EQ(from_len, 16u);
  EXPECT_FALSE(readable_now(server.fd));
}

TEST_F(Udp, DestroyClosesTheDescriptor) {
  aros::LONG fd = client->fd;
  UDP_Socket_Destroy(client);
  // Closing a second time must fail. Nothing may open a socket in between, as it could be given
  // the same number.
  EXPECT_EQ(aros::CloseSocket(fd), -1);
  client = UdpTimedSocket(nullptr);
}

// Control data as the socket library lays it out.
std::string control_message(aros::ULONG len, aros::LONG level, aros::LONG type,
                            const std::string& data) {
  // The length is written as given, not worked out from the data, so that a case can state a wrong
  // one.
  aros::cmsghdr h{len, level, type};
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes += data;
  while (bytes.size() % 4 != 0) bytes += '\0';
  return bytes;
}

std::string dump(const std::string& control, std::size_t len) {
  EnableDebug();
  ::testing::internal::CaptureStdout();
  udp_dump_control(nullptr, control.data(), len);
  return ::testing::internal::GetCapturedStdout();
}

TEST(UdpControlWalk, WritesEachMessageAndStopsAtTheBounds) {
  // The length counts the 12-byte header: 15 leaves three data bytes, printed in hex without
  // leading zeros. One byte of padding follows, so the next message starts at 16.
  const std::string a = control_message(15, 0xffff, 2, "\x01\x02\xab");
  const std::string b = control_message(16, 0, 8, std::string("\x7f\x00\x00\x01", 4));
  const std::string short_one = control_message(8, 1, 1, "");
  const std::string line_a = "RX-msg: 65535 2 15 1 2 ab\n";
  const std::string line_b = "RX-msg: 0 8 16 7f 0 0 1\n";
  struct {
    const char* what;
    std::string control;
    // How much of the control data the walk is told about. With 16 + 11 bytes, the 11 after the
    // first message cannot hold a header, so only that message is printed.
    std::size_t len;
    std::string expected;
  } cases[] = {
      {"two messages", a + b, a.size() + b.size(), line_a + line_b},
      {"empty message", control_message(12, 3, 4, ""), 12, "RX-msg: 3 4 12 \n"},
      {"no room for a header", a, 11, ""},
      {"the next header would pass the end", a + b, a.size() + 11, line_a},
      {"unpadded end of the data", a, 15, line_a},
      {"a length below the header", a + short_one + b, 48, line_a},
      {"a length past the data", a + control_message(40, 0, 1, "abcd"), 32, line_a},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.control, c.len), c.expected) << c.what;
}

using UdpDeathTest = Udp;

// The alias gives these tests a suite name ending in DeathTest, which googletest runs ahead of the
// other suites.
TEST_F(UdpDeathTest, SendToAnIPv6AddressIsAnInternalError) {
  aros::sockaddr_in v6 = loopback_address(123);
  v6.sin_family = aros::AF_INET6;
  EXPECT_DEATH(Udp_Send(nullptr, client, &v6, sizeof v6, "x", 1), "Wrong AF_");
}

TEST_F(UdpDeathTest, BrokenPreconditionsAreInternalErrors) {
  char buf[48];
  EXPECT_DEATH(UdpTimedRx(nullptr, client, aros::AF_INET6, from, &from_len, &ts, buf,
                          sizeof buf, 0.1),
               "Wrong family in UdpTimedRx");
  EXPECT_DEATH(server_receives(buf, 0, 0.1), "len >= 1");
  EXPECT_DEATH(Udp_Send(nullptr, client, &server_address, 0, "x", 1), "sl != 0");
  EXPECT_DEATH(Udp_Send(nullptr, client, &server_address, sizeof server_address, "x", 0),
               "len != 0");
  // The descriptor is open and only the tag is wrong, so it must be the tag check that ends the
  // call.
  udp_socket untagged{0, server.fd, false, -1};
  EXPECT_DEATH(UdpTimedRx(nullptr, &untagged, aros::AF_INET, from, &from_len, &ts, buf,
                          sizeof buf, 0.1),
               "magic");
}

TEST_F(UdpDeathTest, FailedWaitEndsTheProgram) {
  // Tagged correctly so that the call gets as far as the wait, which then fails with EBADF (9).
  // The descriptor is closed in the child only, and TearDown still has its own to close.
  udp_socket closed{UDP_SOCKET_MAGIC, server.fd, false, -1};
  EXPECT_EXIT(
      {
        aros::CloseSocket(server.fd);
        char buf[48];
        UdpTimedRx(nullptr, &closed, aros::AF_INET, from, &from_len, &ts, buf, sizeof buf, 0.1);
      },
      ::testing::ExitedWithCode(1), "Failure: poll failed\nerrno = 9 ");
}

// The user's break ends the program from the wait, quietly, with status 1:
// also while a datagram waits to be read.
TEST_F(UdpDeathTest, BreakDuringTheWaitEndsTheProgram) {
  for (bool datagram_waiting : {false, true}) {
    if (datagram_waiting) client_sends("x", 1);
    // The signal is raised inside the child, so the test program itself never sees it. Status 3
    // would show that the receive returned instead of ending the program, and the pattern demands
    // an empty error output.
    EXPECT_EXIT(
        {
          aros::SetSignal(aros::SIGBREAKF_CTRL_C, aros::SIGBREAKF_CTRL_C);
          char buf[48];
          server_receives(buf, sizeof buf, 5.0);
          std::exit(3);
        },
        ::testing::ExitedWithCode(1), "^$")
        << datagram_waiting;
  }
}

// Uses up the child's descriptors until socket fails, so that UdpTimedSocket meets EMFILE (24). It
// has a suite of its own because googletest does not allow TEST and TEST_F under one suite name.
TEST(UdpSocketDeathTest, NoDescriptorLeftEndsTheProgram) {
  EXPECT_EXIT(
      {
        while (aros::socket(aros::AF_INET, aros::SOCK_DGRAM, 0) >= 0) {
        }
        UdpTimedSocket(nullptr);
      },
      ::testing::ExitedWithCode(1), "Failure: socket failed\nerrno = 24 ");
}

}  // namespace
}  // namespace veltor
