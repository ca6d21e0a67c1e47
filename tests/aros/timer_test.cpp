// timer.device and exec's ports, requests and signals, on the virtual machine
// with virtual time: every wait passes at once, so the clock shows exactly how
// much time a wait took.
// Not on AROS: the stand-in's virtual machine and its virtual time.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "aros/exec.h"
#include "aros/standin/device.h"
#include "aros/standin/task.h"
#include "aros/standin/vm/vm.h"
#include "aros/timer.h"

namespace {

using namespace aros;

constexpr std::int64_t NS = 1000000000;
// The part below a second is not zero, so a clock read that dropped tv_micro would show up. The
// product is worked out in 64 bits because NS is an int64.
constexpr std::int64_t START_NS = 1500000000 * NS + 250000 * 1000;  // 250000 µs past a second

struct Timer {
  MsgPort* port = nullptr;
  timerequest* tr = nullptr;
};

// The port comes first because CreateExtIO gives null without one, and the request has the full
// size of a timerequest because OpenDevice refuses a smaller one.
Timer open_timer() {
  Timer t;
  t.port = CreatePort(nullptr, 0);
  EXPECT_NE(t.port, nullptr);
  t.tr = reinterpret_cast<timerequest*>(CreateExtIO(t.port, sizeof(timerequest)));
  EXPECT_NE(t.tr, nullptr);
  EXPECT_EQ(OpenDevice("timer.device", UNIT_MICROHZ, &t.tr->tr_node, 0), 0);
  return t;
}

// Releases in the reverse order of open_timer, so the request never outlives the port it replies
// to. A wait may still be in progress here.
void close_timer(Timer& t) {
  CloseDevice(&t.tr->tr_node);
  DeleteExtIO(&t.tr->tr_node);
  DeletePort(t.port);
}

// mp_SigBit is a bit number, while Wait takes and returns masks. The shift is unsigned because the
// bit can be 31.
ULONG port_bit(const Timer& t) { return 1u << t.port->mp_SigBit; }

// The time is counted from now, and SendIO returns without waiting for it. The end shows as the
// port's signal and as a reply to collect.
void send_wait(Timer& t, ULONG secs, ULONG micro) {
  t.tr->tr_node.io_Command = TR_ADDREQUEST;
  t.tr->tr_time = {secs, micro};
  SendIO(&t.tr->tr_node);
}

class TimerTest : public ::testing::Test {
 protected:
  // Clock, refusals and signals outlast a test, so each one begins by resetting them. A break or
  // port signal left set would make a later Wait return at once.
  void SetUp() override {
    vm::use_virtual_time(START_NS);
    vm::refuse_clock_sets(0);
    SetSignal(0, ~0u);
  }
  void TearDown() override { vm::refuse_clock_sets(0); }
};

TEST_F(TimerTest, PortsHaveSignalsOfTheirOwnUntilNoneIsLeft) {
  std::vector<MsgPort*> ports;
  // Takes ports until no signal bit is left. The count of 16 holds only if earlier tests in the
  // process have deleted all their ports.
  for (MsgPort* p; (p = CreatePort(nullptr, 0)) != nullptr;) ports.push_back(p);
  ASSERT_EQ(ports.size(), 16u);  // bits 16 to 31
  for (std::size_t i = 0; i + 1 < ports.size(); i++)
    EXPECT_NE(ports[i]->mp_SigBit, ports[i + 1]->mp_SigBit);
  DeletePort(ports.back());
  ports.pop_back();
  MsgPort* again = CreatePort(nullptr, 0);
  EXPECT_NE(again, nullptr);  // a deleted port's bit is free again
  ports.push_back(again);
  for (MsgPort* p : ports) DeletePort(p);
}

TEST_F(TimerTest, RequestsAreClearedBoundAndLargeEnough) {
  MsgPort* port = CreatePort(nullptr, 0);
  EXPECT_EQ(CreateExtIO(nullptr, sizeof(timerequest)), nullptr);
  EXPECT_EQ(CreateExtIO(port, 4), nullptr);
  auto* tr = reinterpret_cast<timerequest*>(CreateExtIO(port, sizeof(timerequest)));
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->tr_node.io_Message.mn_ReplyPort, port);
  EXPECT_EQ(tr->tr_node.io_Device, nullptr);
  EXPECT_EQ(tr->tr_time.tv_secs, 0u);
  EXPECT_EQ(tr->tr_time.tv_micro, 0u);
  DeleteExtIO(&tr->tr_node);

  // timer.device needs room for tr_time, the right name and its unit.
  IORequest* small = CreateExtIO(port, sizeof(IORequest));
  // The bare IORequest is large enough to be created but has no room for tr_time, so the refusal
  // comes only at the open, and io_Device stays null.
  EXPECT_EQ(OpenDevice("timer.device", UNIT_MICROHZ, small, 0), IOERR_OPENFAIL);
  EXPECT_EQ(small->io_Device, nullptr);
  DeleteExtIO(small);
  IORequest* req = CreateExtIO(port, sizeof(timerequest));
  EXPECT_EQ(OpenDevice("clock.device", UNIT_MICROHZ, req, 0), IOERR_OPENFAIL);
  EXPECT_EQ(OpenDevice("timer.device", 7, req, 0), IOERR_OPENFAIL);
  EXPECT_EQ(req->io_Error, IOERR_OPENFAIL);
  DeleteExtIO(req);
  DeletePort(port);
}

TEST_F(TimerTest, ReadsAndSetsTheSystemClockToTheMicrosecond) {
  Timer t = open_timer();
  t.tr->tr_node.io_Command = TR_GETSYSTIME;
  EXPECT_EQ(DoIO(&t.tr->tr_node), 0);
  EXPECT_EQ(t.tr->tr_time.tv_secs, 1500000000u);
  EXPECT_EQ(t.tr->tr_time.tv_micro, 250000u);

  // vm::steps() is a running count, so the test compares it with its value before the set.
  int steps = vm::steps();
  t.tr->tr_node.io_Command = TR_SETSYSTIME;
  t.tr->tr_time = {1600000000u, 999999u};
  EXPECT_EQ(DoIO(&t.tr->tr_node), 0);
  EXPECT_EQ(vm::system_ns(), 1600000000 * NS + 999999000);
  EXPECT_EQ(vm::steps(), steps + 1);
  close_timer(t);
}

TEST_F(TimerTest, RefusedSetReportsAnErrorAndLeavesErrno) {
  Timer t = open_timer();
  // The argument is the errno that refused sets will report, and 0 lifts the refusal.
  vm::refuse_clock_sets(EPERM);
  errno = 0;
  t.tr->tr_node.io_Command = TR_SETSYSTIME;
  t.tr->tr_time = {1600000000u, 0};
  EXPECT_NE(DoIO(&t.tr->tr_node), 0);
  EXPECT_NE(t.tr->tr_node.io_Error, 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(vm::system_ns(), START_NS);
  close_timer(t);
}

TEST_F(TimerTest, UnknownCommandIsRefused) {
  Timer t = open_timer();
  t.tr->tr_node.io_Command = 99;
  EXPECT_EQ(DoIO(&t.tr->tr_node), IOERR_NOCMD);
  close_timer(t);
}

TEST_F(TimerTest, WaitReturnsWhenTheTimeHasPassed) {
  Timer t = open_timer();
  send_wait(t, 2, 500000);
  EXPECT_EQ(pending_at(t.port), 0u);
  EXPECT_EQ(Wait(port_bit(t) | SIGBREAKF_CTRL_C), port_bit(t));
  EXPECT_EQ(vm::system_ns(), START_NS + 2500000000);
  // Wait takes only the signal; the reply stays on the port until WaitIO collects it, so the count
  // goes 0, 1, 0.
  EXPECT_EQ(pending_at(t.port), 1u);
  EXPECT_EQ(WaitIO(&t.tr->tr_node), 0);
  EXPECT_EQ(pending_at(t.port), 0u);
  close_timer(t);
}

TEST_F(TimerTest, DoIOOfAWaitBlocksUntilItEnds) {
  Timer t = open_timer();
  t.tr->tr_node.io_Command = TR_ADDREQUEST;
  t.tr->tr_time = {0, 1};
  EXPECT_EQ(DoIO(&t.tr->tr_node), 0);
  EXPECT_EQ(vm::system_ns(), START_NS + 1000);
  EXPECT_EQ(pending_at(t.port), 0u);
  close_timer(t);
}

TEST_F(TimerTest, WaitsEndInTheOrderOfTheirDeadlines) {
  Timer late = open_timer(), early = open_timer();
  // The later deadline is sent first, so the order of sending cannot pass for the order of
  // deadlines. Both count from START_NS, which puts the ends at 1 s and 5 s, not at 1 s and 6 s.
  // The second Wait gets past early's bit only because the first one cleared it.
  send_wait(late, 5, 0);
  send_wait(early, 1, 0);
  EXPECT_EQ(Wait(port_bit(late) | port_bit(early)), port_bit(early));
  EXPECT_EQ(vm::system_ns(), START_NS + 1 * NS);
  EXPECT_EQ(Wait(port_bit(late) | port_bit(early)), port_bit(late));
  EXPECT_EQ(vm::system_ns(), START_NS + 5 * NS);
  close_timer(late);
  close_timer(early);
}

TEST_F(TimerTest, PendingBreakIsReturnedAtOnceAndTheWaitCanBeAborted) {
  Timer t = open_timer();
  send_wait(t, 30, 0);
  task::raise(SIGBREAKF_CTRL_C);  // arrived before the wait
  EXPECT_EQ(Wait(port_bit(t) | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);
  EXPECT_EQ(vm::system_ns(), START_NS);  // no time passed
  // An aborted request still has to be collected: WaitIO returns its error, and after that a
  // second AbortIO finds nothing to stop.
  EXPECT_EQ(AbortIO(&t.tr->tr_node), 0);
  EXPECT_EQ(WaitIO(&t.tr->tr_node), IOERR_ABORTED);
  EXPECT_EQ(AbortIO(&t.tr->tr_node), -1);  // no longer in progress
  EXPECT_EQ(SetSignal(0, 0) & SIGBREAKF_CTRL_C, 0u);  // Wait took the break
  close_timer(t);
}

TEST_F(TimerTest, ReleasingARequestInProgressForgetsIt) {
  Timer t = open_timer();
  send_wait(t, 1, 0);
  // Closing must also drop the running wait. If it stayed in the table, its deadline at 1 s could
  // stop the clock early or reach a freed request; the check for 3 s shows that it is gone.
  close_timer(t);
  Timer other = open_timer();
  send_wait(other, 3, 0);
  EXPECT_EQ(Wait(port_bit(other)), port_bit(other));
  EXPECT_EQ(vm::system_ns(), START_NS + 3 * NS);
  close_timer(other);
}

TEST_F(TimerTest, SetSignalReturnsTheOldSignalsAndChangesOnlyTheMask) {
  SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  EXPECT_EQ(SetSignal(0, 0) & SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  // Each call returns the signals as they were before it. This one clears only bit 13, so the next
  // call still reports the break while clearing it, and the last one finds it gone.
  EXPECT_EQ(SetSignal(0, 1u << 13) & SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  EXPECT_EQ(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
  EXPECT_EQ(SetSignal(0, 0) & SIGBREAKF_CTRL_C, 0u);
}

// The stand-in's tables of waits and of requests handed back are fixed: a
// program that leaves more of them than the tables hold is stopped with a
// message, rather than losing a request.
using TimerDeathTest = TimerTest;

// Runs in a child process and frees nothing, since exit ends it. Opened requests fill the table of
// waits, the others the table of replies. Nothing calls Wait, so virtual time stands still and no
// 60 s wait ends to make room. Reaching exit(0) means that every request fitted.
void send_waits(int count, bool opened) {
  MsgPort* port = CreatePort(nullptr, 0);
  for (int i = 0; i < count; i++) {
    auto* tr = reinterpret_cast<timerequest*>(CreateExtIO(port, sizeof(timerequest)));
    if (opened) OpenDevice("timer.device", UNIT_MICROHZ, &tr->tr_node, 0);
    tr->tr_node.io_Command = TR_ADDREQUEST;
    tr->tr_time = {60, 0};
    SendIO(&tr->tr_node);  // not opened: handed back at once, never collected
  }
  std::exit(0);
}

TEST_F(TimerDeathTest, MoreWaitsOrRepliesThanTheTablesHoldEndTheProgram) {
  // Each table is tried when exactly full and with one more, 32 and 33 waits, then 64 and 65
  // replies, so a change of either size fails here.
  EXPECT_EXIT(send_waits(32, true), ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(send_waits(33, true), "more than 32 timer.device waits in progress");
  EXPECT_EXIT(send_waits(64, false), ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(send_waits(65, false), "more than 64 requests handed back and not collected");
}

// On host time a wait takes its real time on the host.
TEST_F(TimerTest, OnHostTimeAWaitTakesItsTime) {
  vm::use_host_time(0);
  Timer t = open_timer();
  // The start is read before the request is sent, so the measured span covers the whole 50 ms and
  // the lower bound can be exact. The upper one is wide to allow for a busy host.
  auto start = std::chrono::steady_clock::now();
  send_wait(t, 0, 50000);
  EXPECT_EQ(Wait(port_bit(t)), port_bit(t));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(50));
  EXPECT_LT(took, std::chrono::seconds(2));
  close_timer(t);
}

}  // namespace
