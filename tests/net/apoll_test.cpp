/*
 * Checks poll() on real loopback sockets: its argument errors, its limit in milliseconds, the
 * conditions it returns per entry, and waits ended by a signal. PollSocket gives a test one bound
 * datagram socket, and datagram_arrives() makes it readable by sending to its own address. Timed
 * cases measure real time around the call, with a lower bound just under the limit and a loose
 * upper one.
 */
#include "net/apoll.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "aros/exec.h"
#include "tests/net/loopback.h"

namespace veltor {
namespace {

using testing::as_sockaddr;
using testing::bound_socket;
using testing::readable_now;
using testing::seconds_taken;

TEST(Poll, ArgumentErrors) {
  pollfd entry{0, POLLIN, 0};
  struct {
    const char* what;
    pollfd* fds;
    unsigned count;
    int timeout_ms;
  } cases[] = {
      {"no entries, a count", nullptr, 1, 100},
      {"no entries, no limit", nullptr, 0, -1},
      {"entries, no count", &entry, 0, 100},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(poll(c.fds, c.count, c.timeout_ms), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  pollfd outside{64, POLLIN, 0};  // the sets end at 63
  EXPECT_EQ(poll(&outside, 1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Poll, WithoutEntriesItIsAPlainWait) {
  int result = -1;
  double taken = seconds_taken([&] { result = poll(nullptr, 0, 200); });
  EXPECT_EQ(result, 0);
  EXPECT_GE(taken, 0.195);
  EXPECT_LT(taken, 1.0);
}

class PollSocket : public ::testing::Test {
 protected:
  void SetUp() override { s = bound_socket(&address); }
  void TearDown() override { aros::CloseSocket(s); }
  // The socket sends to itself, then spins until the datagram is really queued. Without the loop a
  // test could call poll() before the socket is readable.
  void datagram_arrives() {
    ASSERT_EQ(aros::sendto(s, "x", 1, 0, as_sockaddr(&address), sizeof address), 1);
    while (!readable_now(s)) {
    }
  }
  aros::LONG s = -1;
  aros::sockaddr_in address{};
  pollfd entry_for_signals{};
};

TEST_F(PollSocket, NothingReadyWithinTheLimit) {
  // revents starts with stray bits: a wait that ends with nothing ready must still clear it.
  pollfd entry{s, POLLIN, 0x7f};
  int result = -1;
  double taken = seconds_taken([&] { result = poll(&entry, 1, 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(entry.revents, 0);
  EXPECT_LT(taken, 0.5);  // at once, with room for a busy machine or an emulated one

  taken = seconds_taken([&] { result = poll(&entry, 1, 150); });
  EXPECT_EQ(result, 0);
  EXPECT_GE(taken, 0.145);  // 150 ms: no second and 150000 microseconds
  EXPECT_LT(taken, 1.0);
}

TEST_F(PollSocket, ReadyConditionsComeBackPerEntry) {
  datagram_arrives();
  aros::sockaddr_in quiet_address;
  aros::LONG quiet = bound_socket(&quiet_address);  // nothing arrives there
  pollfd entries[] = {
      {s, POLLIN, 0},
      {quiet, POLLIN | POLLOUT | 0x2, 0},  // 0x2 is not a condition here
      {s, 0, 0x55},                        // left out of the wait
  };
  EXPECT_EQ(poll(entries, 3, 1500), 2);  // counted once per set
  EXPECT_EQ(entries[0].revents, POLLIN);
  EXPECT_EQ(entries[1].revents, POLLOUT);
  EXPECT_EQ(entries[2].revents, 0);
  aros::CloseSocket(quiet);
}

TEST_F(PollSocket, WaitsWithoutLimitUntilADatagramArrives) {
  datagram_arrives();
  pollfd entry{s, POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, -1), 1);
  EXPECT_EQ(entry.revents, POLLIN);
}

TEST_F(PollSocket, ASignalAskedForEndsTheWait) {
  // The first pass waits for the signal alone, the second for a socket without data as well.
  for (pollfd* entries : {static_cast<pollfd*>(nullptr), &entry_for_signals}) {
    entry_for_signals = {s, POLLIN, 0};
    aros::SetSignal(aros::SIGBREAKF_CTRL_C, aros::SIGBREAKF_CTRL_C);
    // On the way in this is the mask to wait for, on the way out the signals that came.
    aros::ULONG signals = aros::SIGBREAKF_CTRL_C;
    int result = -1;
    double taken =
        seconds_taken([&] { result = poll(entries, entries ? 1 : 0, 5000, &signals); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(signals, aros::SIGBREAKF_CTRL_C);
    EXPECT_LT(taken, 1.0);
    EXPECT_EQ(entry_for_signals.revents, 0);
  }
  // None came: the time-out ends the wait, and says so.
  aros::ULONG signals = aros::SIGBREAKF_CTRL_C;
  // This also needs the passes above to have consumed the break signal, which would otherwise end
  // this wait too.
  EXPECT_EQ(poll(nullptr, 0, 20, &signals), 0);
  EXPECT_EQ(signals, 0u);
}

TEST(Poll, FailingWaitKeepsTheLibrarysErrorNumber) {
  // 50 is below the limit of 64, so the range check lets it through and the wait itself fails,
  // with EBADF instead of EINVAL.
  pollfd entry{50, POLLIN, 0};  // no socket there
  errno = 0;
  EXPECT_EQ(poll(&entry, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace veltor
