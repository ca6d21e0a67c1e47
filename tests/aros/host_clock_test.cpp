// The host machine's clocks, run only without the right to set the host's
// clock (the test command drops it): reading works, every attempt to set the
// clock or the hardware clock is refused, and the timebase ends the program
// instead of taking a refusal for a step or a save. With the right still held
// every test here skips rather than touch the host's clock.
// Not on AROS: the stand-in's host machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "aros/battclock.h"
#include "aros/exec.h"
#include "aros/timer.h"
#include "time/time_amiga.h"
#include "time/todo.h"

namespace {

constexpr int CAP_SYS_TIME_BIT = 25;

// True unless the effective capabilities show that the clock could be set.
bool clock_setting_dropped() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return false;
  char line[256];
  unsigned long long caps = ~0ull;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "CapEff: %llx", &caps) == 1) break;
  std::fclose(f);
  return (caps & (1ull << CAP_SYS_TIME_BIT)) == 0;
}

double host_unix_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Timer {
  aros::MsgPort* port;
  aros::timerequest* tr;
};

Timer open_timer() {
  Timer t{aros::CreatePort(nullptr, 0), nullptr};
  t.tr = reinterpret_cast<aros::timerequest*>(aros::CreateExtIO(t.port, sizeof(aros::timerequest)));
  EXPECT_EQ(aros::OpenDevice("timer.device", aros::UNIT_MICROHZ, &t.tr->tr_node, 0), 0);
  return t;
}

void close_timer(Timer& t) {
  aros::CloseDevice(&t.tr->tr_node);
  aros::DeleteExtIO(&t.tr->tr_node);
  aros::DeletePort(t.port);
}

class HostClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clock_setting_dropped())
      GTEST_SKIP() << "this process may set the host's clock (CAP_SYS_TIME); run it under "
                      "capsh --drop=cap_sys_time --";
    veltor::Time_Amiga(veltor::TODO_NewList());
  }
};

TEST_F(HostClockTest, SystemClockIsTheHostsUtcClockSince1978) {
  Timer t = open_timer();
  t.tr->tr_node.io_Command = aros::TR_GETSYSTIME;
  ASSERT_EQ(aros::DoIO(&t.tr->tr_node), 0);
  double system = t.tr->tr_time.tv_secs + t.tr->tr_time.tv_micro * 1e-6;
  EXPECT_NEAR(system + aros::EPOCH_1978_UNIX, host_unix_seconds(), 1.0);
  EXPECT_LT(t.tr->tr_time.tv_micro, 1000000u);
  close_timer(t);

  veltor::timestamp now;
  veltor::TB_Now(&now);
  EXPECT_NEAR(static_cast<double>(now.sec) + aros::EPOCH_1978_UNIX, host_unix_seconds(), 1.0);
}

TEST_F(HostClockTest, SettingTheClockIsRefusedWithEperm) {
  Timer t = open_timer();
  t.tr->tr_node.io_Command = aros::TR_GETSYSTIME;
  ASSERT_EQ(aros::DoIO(&t.tr->tr_node), 0);
  t.tr->tr_node.io_Command = aros::TR_SETSYSTIME;  // to the time just read
  errno = 0;
  EXPECT_NE(aros::DoIO(&t.tr->tr_node), 0);
  EXPECT_EQ(errno, EPERM);
  close_timer(t);
}

TEST_F(HostClockTest, RefusedStepEndsTheProgram) {
  EXPECT_EXIT(veltor::TB_Step(nullptr, 0.0), ::testing::ExitedWithCode(1),
              "^Failure: Could not set the system clock\n"
              "errno = 1 \\(Operation not permitted\\)\n$");
}

TEST_F(HostClockTest, SaveWithoutAWritableHardwareClockEndsTheProgram) {
  aros::BattClockBase = nullptr;
  EXPECT_EXIT(veltor::amiga_save_time(), ::testing::ExitedWithCode(1),
              "^Failure: Could not save time to hardware clock\n$");
  // A host with a hardware clock refuses the write without the right.
  aros::BattClockBase = aros::OpenResource("battclock.resource");
  if (aros::BattClockBase != nullptr) {
    EXPECT_EXIT(veltor::amiga_save_time(), ::testing::ExitedWithCode(1),
                "^Failure: Could not save time to hardware clock\nerrno = ");
  }
}

TEST_F(HostClockTest, SleepTakesItsTimeOnTheHost) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(veltor::TB_Sleep(0.05), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(50));
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
