/*
 * Exercises the socket library's calls against real UDP sockets on loopback and pins the numbers,
 * layouts and error codes that callers see. The fixture's sender passes datagrams to its bound
 * receiver, which recvmsg and WaitSelect then examine. Signal waits add a helper thread that
 * raises task signals while WaitSelect blocks. Signals stay pending and descriptors stay open
 * across tests in the same process, so each test takes the signals it raised and closes its
 * sockets. The last groups check the control message writer on plain buffers, and the look-ups,
 * which depend partly on the host's own tables.
 */
#include "aros/bsdsocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "aros/standin/bsdsocket_control.h"
#include "aros/standin/net_backend.h"
#include "aros/standin/socket_errno.h"
#include "aros/standin/task.h"
#include "tests/net/loopback.h"
#include "tests/support/scoped.h"

namespace aros {
namespace {

using veltor::testing::as_sockaddr;
using veltor::testing::bound_socket;
using veltor::testing::loopback_address;
using veltor::testing::readable_now;
using veltor::testing::seconds_taken;

// A receiving socket on loopback and an unbound sender, closed afterwards.
class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver = bound_socket(&receiver_address);
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
  }
  void TearDown() override {
    CloseSocket(receiver);
    CloseSocket(sender);
  }
  // Sends the text without its terminating zero, so the expected receive counts equal strlen. A
  // failed assertion here leaves this helper, not the test that called it.
  void send(const char* text) {
    LONG len = static_cast<LONG>(std::strlen(text));
    ASSERT_EQ(sendto(sender, text, len, 0, as_sockaddr(&receiver_address), sizeof receiver_address),
              len);
  }

  LONG receiver = -1, sender = -1;
  sockaddr_in receiver_address{};
};

TEST_F(Sockets, DatagramArrivesWithTheSendersAddressInTheLibrarysLayout) {
  send("hello world");
  // Eleven bytes must scatter over both buffers: five fill the first and six go to the start of
  // the second.
  char first[5], second[32];
  iovec vectors[2] = {{first, sizeof first}, {second, sizeof second}};
  sockaddr_in from;
  // A non-zero fill shows that sin_len and the zeros in sin_zero were written by recvmsg, not left
  // over from initialisation.
  std::memset(&from, 0xee, sizeof from);
  unsigned char control[64];
  msghdr msg{};
  msg.msg_name = &from;
  // The name length goes in as the room offered and comes back as the size used, here 16.
  msg.msg_namelen = 128;
  msg.msg_iov = vectors;
  msg.msg_iovlen = 2;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;

  ASSERT_EQ(recvmsg(receiver, &msg, 0), 11);
  EXPECT_EQ(std::string(first, 5) + std::string(second, 6), "hello world");
  EXPECT_EQ(msg.msg_flags, 0);
  EXPECT_EQ(msg.msg_controllen, 0u);  // the socket asked for no control messages
  ASSERT_EQ(msg.msg_namelen, 16u);
  EXPECT_EQ(from.sin_len, 16);
  EXPECT_EQ(from.sin_family, AF_INET);
  EXPECT_NE(port_from_net(from.sin_port), 0);
  EXPECT_EQ(from.sin_addr.s_addr, loopback_address(0).sin_addr.s_addr);
  EXPECT_EQ(std::memcmp(from.sin_zero, "\0\0\0\0\0\0\0\0", 8), 0);

  // The sender got its port at its first send: it answers there.
  ASSERT_EQ(sendto(receiver, "back", 4, 0, as_sockaddr(&from), sizeof from), 4);
  char reply[8];
  iovec one{reply, sizeof reply};
  msghdr back{};
  back.msg_iov = &one;
  back.msg_iovlen = 1;
  EXPECT_EQ(recvmsg(sender, &back, 0), 4);
  // No name buffer was given, so no address may be reported, although the datagram had a sender.
  EXPECT_EQ(back.msg_namelen, 0u);
}

TEST_F(Sockets, LongDatagramIsCutAndFlaggedWithTheLibrarysNumber) {
  send("0123456789");
  char buf[4];
  iovec one{buf, sizeof buf};
  msghdr msg{};
  msg.msg_iov = &one;
  msg.msg_iovlen = 1;
  // The result is the number of bytes stored, 4, not the datagram's full length of 10; the cut
  // shows only in msg_flags.
  EXPECT_EQ(recvmsg(receiver, &msg, 0), 4);
  EXPECT_EQ(msg.msg_flags, MSG_TRUNC);
  // The values are pinned because the host's can differ: on Linux 0x20 is MSG_TRUNC, so a flag
  // passed through untranslated would read as MSG_CTRUNC here.
  EXPECT_EQ(MSG_TRUNC, 0x10);
  EXPECT_EQ(MSG_CTRUNC, 0x20);
}

TEST_F(Sockets, PeekLeavesTheDatagramQueued) {
  send("abc");
  char buf[8];
  iovec one{buf, sizeof buf};
  msghdr msg{};
  msg.msg_iov = &one;
  msg.msg_iovlen = 1;
  EXPECT_EQ(recvmsg(receiver, &msg, MSG_PEEK), 3);
  EXPECT_TRUE(readable_now(receiver));
  // The same msghdr serves again: the peek must leave the buffer description usable and the
  // datagram whole, and this read then empties the queue.
  EXPECT_EQ(recvmsg(receiver, &msg, 0), 3);
  EXPECT_FALSE(readable_now(receiver));
}

TEST_F(Sockets, WaitSelectCutsTheSetsToTheReadyDescriptorsCountingEachSet) {
  send("x");
  // Waits until the datagram has arrived, so that the count checked below does not depend on
  // delivery time.
  while (!readable_now(receiver)) {
  }
  fd_set readable, writable;
  fdset_clear(&readable);
  fdset_clear(&writable);
  fdset_add(receiver, &readable);
  fdset_add(sender, &readable);  // nothing arrived for it
  fdset_add(receiver, &writable);
  timeval limit{1, 0};
  // The first argument is one more than the highest descriptor in the sets, and either socket may
  // have the higher number.
  LONG highest = receiver > sender ? receiver : sender;
  // The receiver is ready in both sets and counts once in each, which gives 2; the sender adds
  // nothing and is removed from its set.
  EXPECT_EQ(WaitSelect(highest + 1, &readable, &writable, nullptr, &limit, nullptr), 2);
  EXPECT_TRUE(fdset_has(receiver, &readable));
  EXPECT_FALSE(fdset_has(sender, &readable));
  EXPECT_TRUE(fdset_has(receiver, &writable));
}

TEST_F(Sockets, WaitSelectTimesOutWithEmptySets) {
  fd_set readable;
  fdset_clear(&readable);
  fdset_add(receiver, &readable);
  timeval limit{0, 120000};
  LONG result = -1;
  double taken = seconds_taken(
      [&] { result = WaitSelect(receiver + 1, &readable, nullptr, nullptr, &limit, nullptr); });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(fdset_has(receiver, &readable));
  // The limit is 120000 microseconds; the lower bound allows 5 ms for clock differences, the upper
  // one for a loaded host.
  EXPECT_GE(taken, 0.115);
  EXPECT_LT(taken, 1.0);
}

// An empty handler is needed: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt the wait at all.
void ignore_signal(int) {}

// A host signal in the middle of a wait neither ends it early nor fails it:
// the wait goes on for the time that is left.
TEST(WaitSelect, GoesOnAfterAnInterruptingHostSignal) {
  auto previous = std::signal(SIGUSR1, ignore_signal);
  LONG result = -2;
  double taken = 0;
  std::thread waiter([&] {
    timeval limit{0, 300000};
    taken = seconds_taken([&] { result = WaitSelect(0, nullptr, nullptr, nullptr, &limit, nullptr); });
  });
  // Gives the waiter time to enter its 300 ms wait. A wait broken off by the signal would take
  // about 0.06 s and miss the bound below.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Aimed at the waiting thread, since a signal sent to the process could be delivered to another
  // thread and leave the wait undisturbed.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  std::signal(SIGUSR1, previous);
  EXPECT_EQ(result, 0);
  EXPECT_GE(taken, 0.29);
}

TEST(WaitSelect, RefusesWhatItCannotDo) {
  fd_set set;
  fdset_clear(&set);
  fdset_add(40, &set);  // no socket there
  timeval zero{0, 0};
  struct {
    LONG nfds;
    fd_set* set;
    int error;
  } cases[] = {
      {41, &set, EBADF},
      {65, nullptr, EINVAL},
      {-1, nullptr, EINVAL},
  };
  // In the first case 41 takes in descriptor 40, which is in the set but not open. The other two
  // counts are out of range, 65 being one above the 64 descriptors, and fail without any set.
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(WaitSelect(c.nfds, c.set, nullptr, nullptr, &zero, nullptr), -1) << c.nfds;
    EXPECT_EQ(errno, c.error) << c.nfds;
  }
}

// --- Waiting on the task's signals as well --------------------------------------

constexpr ULONG OTHER_SIGNAL = 1u << 13;  // a signal nobody asks for here

// A wait of up to limit on the signals of mask alone, with a raise of raised
// after delay_ms from another thread (none when raised is 0).
struct signal_wait {
  LONG result;
  // Goes in as the signals to wait for and comes back as those that arrived, 0 after a time-out.
  ULONG mask;
  double seconds;
};
signal_wait wait_for_signals(ULONG mask, timeval limit, ULONG raised, int delay_ms) {
  std::thread raiser([&] {
    if (raised == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    task::raise(raised);
  });
  // The result starts at -2, which is neither a count nor the error value -1, so an unset result
  // cannot pass a check.
  signal_wait w{-2, mask, 0};
  w.seconds = seconds_taken(
      [&] { w.result = WaitSelect(0, nullptr, nullptr, nullptr, &limit, &w.mask); });
  // The raiser uses this call's parameters by reference and must end before they do. Joining after
  // the measurement keeps its delay out of w.seconds.
  raiser.join();
  return w;
}

TEST(WaitSelectSignals, ABreakEndsTheWaitAndIsTaken) {
  // Raised before the call, and raised while it waits.
  for (int delay_ms : {-1, 100}) {
    // With -1 the signal is already pending and the helper gets 0 to raise, so its thread returns
    // before it would sleep on the negative delay.
    if (delay_ms < 0) task::raise(SIGBREAKF_CTRL_C);
    signal_wait w = wait_for_signals(SIGBREAKF_CTRL_C, {5, 0}, delay_ms < 0 ? 0 : SIGBREAKF_CTRL_C,
                                     delay_ms);
    // A break gives 0 just as a time-out does; the mask tells them apart, and finishing under 1 s
    // of a 5 s limit confirms it.
    EXPECT_EQ(w.result, 0) << delay_ms;
    EXPECT_EQ(w.mask, SIGBREAKF_CTRL_C) << delay_ms;
    EXPECT_LT(w.seconds, 1.0) << delay_ms;
    EXPECT_EQ(task::peek() & SIGBREAKF_CTRL_C, 0u) << delay_ms;
  }
}

TEST(WaitSelectSignals, OthersNeitherEndTheWaitNorAreTaken) {
  signal_wait w = wait_for_signals(SIGBREAKF_CTRL_C, {0, 300000}, OTHER_SIGNAL, 50);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.mask, 0u);
  EXPECT_GE(w.seconds, 0.29);
  // Taking the signal proves that the wait left it pending, and also clears it for the tests that
  // follow.
  EXPECT_EQ(task::take(OTHER_SIGNAL), OTHER_SIGNAL);

  // A mask of no signals is no mask: the time-out ends the wait, and says so.
  w = wait_for_signals(0, {0, 50000}, SIGBREAKF_CTRL_C, 10);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.mask, 0u);
  EXPECT_GE(w.seconds, 0.045);
  EXPECT_EQ(task::take(SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);
}

TEST_F(Sockets, WaitSelectReportsAReadySocketAndABreakTogether) {
  send("x");
  while (!readable_now(receiver)) {
  }
  task::raise(SIGBREAKF_CTRL_C);
  fd_set readable;
  fdset_clear(&readable);
  fdset_add(receiver, &readable);
  timeval limit{5, 0};
  ULONG mask = SIGBREAKF_CTRL_C;
  // The result counts descriptors alone, so it is 1 although the break was reported too; the mask
  // carries the signal.
  EXPECT_EQ(WaitSelect(receiver + 1, &readable, nullptr, nullptr, &limit, &mask), 1);
  EXPECT_TRUE(fdset_has(receiver, &readable));
  EXPECT_EQ(mask, SIGBREAKF_CTRL_C);
  EXPECT_EQ(task::peek() & SIGBREAKF_CTRL_C, 0u);
}

TEST(SocketCalls, EachFailureReportsItsOwnErrorNumber) {
  LONG s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  // Still a sockaddr_in of the right size with just the family changed, so the refusal below can
  // come from the family check alone.
  sockaddr_in v6 = loopback_address(9);
  v6.sin_family = AF_INET6;
  sockaddr_in v4 = loopback_address(9);
  // Reads errno directly after the call it was given, before another can change it; success gives
  // 0, which matches none of the expected errors.
  auto error_of = [](LONG result) { return result == -1 ? errno : 0; };
  EXPECT_EQ(error_of(socket(AF_INET6, SOCK_DGRAM, 0)), EAFNOSUPPORT);
  EXPECT_EQ(error_of(socket(AF_INET, 3, 0)), EPROTONOSUPPORT);
  EXPECT_EQ(error_of(sendto(s, "x", 1, 0, as_sockaddr(&v6), sizeof v6)), EAFNOSUPPORT);
  EXPECT_EQ(error_of(sendto(s, "x", 1, 0, as_sockaddr(&v4), 8)), EINVAL);
  EXPECT_EQ(error_of(sendto(s, "x", -1, 0, as_sockaddr(&v4), sizeof v4)), EINVAL);
  EXPECT_EQ(error_of(CloseSocket(64)), EBADF);
  EXPECT_EQ(CloseSocket(s), 0);
  // No socket may be opened between the close and these checks: the lowest free number is handed
  // out again, and s would then name an open socket.
  EXPECT_EQ(error_of(CloseSocket(s)), EBADF);
  EXPECT_EQ(error_of(sendto(s, "x", 1, 0, as_sockaddr(&v4), sizeof v4)), EBADF);
}

TEST(SocketCalls, DescriptorsFitTheSetsAndRunOutAt64) {
  std::vector<LONG> open;
  LONG s;
  // Opens sockets until the first refusal. Reaching exactly 64 requires that no earlier test left
  // one open; the numbers then run from 0 to 63.
  while ((s = socket(AF_INET, SOCK_DGRAM, 0)) >= 0) {
    EXPECT_LT(s, FDSET_SIZE);
    open.push_back(s);
  }
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(open.size(), 64u);
  for (LONG d : open) EXPECT_EQ(CloseSocket(d), 0);
  s = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(s, 0);  // the lowest free number comes back first
  CloseSocket(s);
}

TEST(ControlWriter, LaysOutMessagesWithTwelveByteHeadersOnFourByteBoundaries) {
  alignas(4) unsigned char buf[64];
  std::memset(buf, 0xaa, sizeof buf);
  control_writer w(buf, sizeof buf);
  w.add(SOCKET_LEVEL, 2, "\x01\x02\x03", 3);
  w.add(0, 8, "\x04\x05\x06\x07", 4);
  EXPECT_FALSE(w.truncated());
  // The first message takes 12 + 3 = 15 bytes, padded to 16; the second takes 12 + 4 = 16 and
  // needs no padding. cmsg_len below gives 15 for the first, without the padding.
  ASSERT_EQ(w.used(), 16u + 16u);
  cmsghdr h;
  std::memcpy(&h, buf, sizeof h);
  EXPECT_EQ(h.cmsg_len, 15u);
  EXPECT_EQ(h.cmsg_level, 0xffff);
  EXPECT_EQ(h.cmsg_type, 2);
  EXPECT_EQ(std::memcmp(buf + 12, "\x01\x02\x03\x00", 4), 0);  // padded with zero
  std::memcpy(&h, buf + 16, sizeof h);
  EXPECT_EQ(h.cmsg_len, 16u);
  EXPECT_EQ(h.cmsg_type, 8);
  // The second message starts at 16, so its data follows the 12-byte header at 28.
  EXPECT_EQ(std::memcmp(buf + 28, "\x04\x05\x06\x07", 4), 0);
}

TEST(ControlWriter, LeavesOutWhatDoesNotFitWholeAndEverythingAfter) {
  unsigned char buf[40];
  control_writer w(buf, sizeof buf);
  // This leaves 24 of the 40 bytes. The next needs 12 + 13 = 25 and is dropped whole; the empty
  // third needs 12 but stays out, so messages never appear with a gap between them.
  w.add(0, 1, "abcd", 4);         // 16 bytes
  w.add(0, 2, "0123456789abc", 13);  // 25 bytes: one too many
  w.add(0, 3, "", 0);                // would fit, but comes after a cut
  EXPECT_TRUE(w.truncated());
  EXPECT_EQ(w.used(), 16u);

  control_writer tiny(buf, 11);  // not even a header
  tiny.add(0, 1, "", 0);
  EXPECT_TRUE(tiny.truncated());
  EXPECT_EQ(tiny.used(), 0u);

  control_writer exact(buf, 13);  // the message fits, its padding does not
  exact.add(0, 1, "z", 1);
  EXPECT_FALSE(exact.truncated());
  // The used size is 12 + 1 = 13 and stops at the buffer's end instead of counting up to the
  // boundary at 16.
  EXPECT_EQ(exact.used(), 13u);
}

TEST(Lookups, TextFormsOfAddresses) {
  in_addr_t a = inet_addr("192.0.2.33");
  const UBYTE expected[4] = {192, 0, 2, 33};
  EXPECT_EQ(std::memcmp(&a, expected, 4), 0);  // network order
  EXPECT_STREQ(Inet_NtoA(a), "192.0.2.33");
  EXPECT_STREQ(Inet_NtoA(inet_addr("255.255.255.254")), "255.255.255.254");
  EXPECT_EQ(inet_addr("not an address"), 0xffffffffu);
  EXPECT_EQ(inet_addr(nullptr), 0xffffffffu);
}

TEST(Lookups, HostResolverAnswersInTheLibrarysStorage) {
  hostent* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  in_addr_t loopback = loopback_address(0).sin_addr.s_addr;
  bool has_loopback = false;
  // The list ends with a null pointer and may hold several addresses in any order, so it is
  // searched rather than compared at its first entry.
  for (char** a = h->h_addr_list; *a != nullptr; a++)
    has_loopback |= std::memcmp(*a, &loopback, 4) == 0;
  EXPECT_TRUE(has_loopback);

  h = gethostbyaddr(&loopback, 4, AF_INET);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(std::strlen(h->h_name), 0u);

  *socket_errno::herrno_ptr() = 0;
  // A four-byte address with the wrong family is refused, and the reason is reported through the
  // resolver's own error number, not errno.
  EXPECT_EQ(gethostbyaddr(&loopback, 4, AF_INET6), nullptr);
  EXPECT_EQ(*socket_errno::herrno_ptr(), NO_RECOVERY);
}

TEST(Lookups, ServicesByNameAndPort) {
  servent* s = getservbyname("ntp", "udp");
  if (s == nullptr) GTEST_SKIP() << "this host has no service table";
  EXPECT_EQ(s->s_port, port_to_net(123));
  EXPECT_STREQ(s->s_proto, "udp");
  s = getservbyport(port_to_net(123), "udp");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->s_name, "ntp");
  EXPECT_EQ(getservbyname("no-such-service", "udp"), nullptr);
}

TEST(Lookups, GoThroughTheReplaceableTable) {
  // Static because the replacement is a plain function pointer, so its lambda cannot capture a
  // local counter.
  static int calls;
  {
    veltor::testing::scoped_replacement<decltype(lookup_ops::host_by_name)> fake(
        lookup_backend.host_by_name, [](const char*) -> hostent* {
          calls++;
          return nullptr;
        });
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
  }
  EXPECT_EQ(calls, 1);
  // The replacement ended with its scope, so this look-up reaches the original function again and
  // succeeds.
  EXPECT_NE(gethostbyname("localhost"), nullptr);
}

}  // namespace
}  // namespace aros
