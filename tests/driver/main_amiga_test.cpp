// The driver's start-up and exit handler, and the platform start-up around
// it. Each run of the program is a child process: main registers its exit
// handler and leaves through exit.
// Not on AROS: each run of the program is a second process.
#include "driver/main_amiga.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "aros/battclock.h"
#include "aros/bsdsocket.h"
#include "aros/exec.h"
#include "aros/standin/device.h"
#include "aros/standin/socket_errno.h"
#include "aros/standin/startup.h"
#include "aros/standin/task.h"
#include "aros/standin/vm/vm.h"
#include "aros/timer.h"
#include "diag/ocx_stdio.h"
#include "driver/mem.h"
#include "tests/support/timer_opens.h"
#include "time/time_amiga.h"
#include "time/todo.h"

namespace veltor {
namespace {

using ::testing::ExitedWithCode;

// The command line of one run; kept alive for the whole child.
std::vector<std::string> words;
std::vector<char*> argv_of_run;

char** command_line(std::vector<std::string> line) {
  words = std::move(line);
  argv_of_run.clear();
  for (std::string& w : words) argv_of_run.push_back(w.data());
  argv_of_run.push_back(nullptr);
  aros::platform::record_arguments(static_cast<int>(words.size()), argv_of_run.data());
  return argv_of_run.data();
}

int run_main(std::vector<std::string> line) {
  char** argv = command_line(std::move(line));
  return main(static_cast<int>(words.size()), argv);
}

// Opens of a library not yet closed.
int open_count(const char* name) {
  aros::Library* lib = aros::OpenLibrary(name, 0);
  int count = lib->lib_OpenCnt - 1;
  aros::CloseLibrary(lib);
  return count;
}

using veltor::testing::timer_opens;

// Registered before main, so it runs after the exit handler: reports what the
// handler left behind. Tracked memory given back whole leaves no list, so a
// release now is reported with the word "list" and address 0.
void report_release() {
  std::fprintf(stderr, "left: utility %d socket %d timer %d, bases %d %d\n",
               open_count("utility.library"), open_count("bsdsocket.library"), timer_opens(),
               aros::UtilityBase != nullptr, aros::SocketBase != nullptr);
  int unknown;
  ::testing::internal::CaptureStdout();
  EnableDebug();
  freemem(&unknown);
  std::fprintf(stderr, "debug: %s", ::testing::internal::GetCapturedStdout().c_str());
}

void run_and_leave(std::vector<std::string> line) {
  std::atexit(report_release);
  int status = run_main(std::move(line));
  std::fprintf(stderr, "main returned %d\n", status);
  std::exit(status);
}

TEST(MainDeathTest, RejectedCommandLineEndsWithStatus2) {
  EXPECT_EXIT(run_and_leave({"prog", "PARAM"}), ExitedWithCode(2),
              "^prog: value after keyword missing\nleft: utility 0 socket 0 timer 0, bases 0 0\n");
  EXPECT_EXIT(run_and_leave({"./x/veltor", "T=a", "T=b"}), ExitedWithCode(2),
              "^\\./x/veltor: wrong number of arguments\n");
}

// Every way out of the run, an early end of the driver or a Fail report from
// a module it calls, runs the exit handler: libraries closed, tracked memory
// given back.
TEST(MainDeathTest, ExitHandlerReleasesEverything) {
  const std::string released =
      "left: utility 0 socket 0 timer 0, bases 0 0\n"
      "debug: Mememory deallocation error \\(list\\) address \\(0\\)\n$";
  EXPECT_EXIT(run_and_leave({"veltor", "QUIET", "SYNC"}), ExitedWithCode(1), "^" + released);
  EXPECT_EXIT(run_and_leave({"veltor", "QUIET", "TIMEZONE=nowhere", "127.0.0.1"}),
              ExitedWithCode(1), "^Failure: Unknown timezone. Try TIMEZONE=\\?\n" + released);
}

// After start-up: battclock.resource opened only with SAVE, the debug channel
// bound unless QUIET, and the socket library reporting into the program's
// errno while keeping its own host-lookup number. Seen from a handler that
// runs after the exit handler, when the run has ended for want of servers.
aros::LONG* herrno_before;

void show_started() {
  std::string debug = ::testing::internal::GetCapturedStdout();
  errno = 0;
  aros::socket_errno::set_errno(77);
  std::fprintf(stderr, "battclock %d, debug '%s', errno %d, herrno %s\n",
               aros::BattClockBase != nullptr, debug.c_str(), errno,
               aros::socket_errno::herrno_ptr() == herrno_before ? "kept" : "moved");
}

void start_up(std::vector<std::string> line) {
  herrno_before = aros::socket_errno::herrno_ptr();
  std::atexit(show_started);
  ::testing::internal::CaptureStdout();
  run_main(std::move(line));
}

TEST(MainDeathTest, StartUpOpensWhatTheCommandLineAsks) {
  EXPECT_EXIT(start_up({"veltor", "SYNC"}), ExitedWithCode(1),
              "battclock 0, debug 'Timezone set to Z \\(UTC\\+0.00\\) Zulu Time \\(Coordinated "
              "Universal Time\\)\nNo NTP peers found\n', errno 77, herrno kept");
  EXPECT_EXIT(start_up({"veltor", "quiet", "save"}), ExitedWithCode(1),
              "battclock 1, debug '', errno 77, herrno kept");
}

// A SYNC run leaves the clock alone, a run without SYNC keeps it: seen from
// a handler that runs after the exit handler, by whether the keeping has taken
// over the timebase's sleep. Both on virtual time, against a server that
// never answers; the SYNC run ends when its budget is spent, the other one
// by the break.
tb_sleep_f* timebase_sleep;

void show_keeping() {
  std::fprintf(stderr, "clock %s\n", TB_Sleep == timebase_sleep ? "left alone" : "kept");
}

void run_silent(std::vector<std::string> line, bool send_break) {
  aros::vm::use_virtual_time(1500000000LL * 1000000000LL);
  Time_Amiga(TODO_NewList());
  timebase_sleep = TB_Sleep;
  std::atexit(show_keeping);
  if (send_break) {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      aros::platform::raise_signals_async(aros::SIGBREAKF_CTRL_C);
    }).detach();
  }
  run_main(std::move(line));
}

TEST(MainDeathTest, OnlyARunWithoutSyncKeepsTheClock) {
  EXPECT_EXIT(run_silent({"veltor", "QUIET", "SYNC", "127.0.0.1"}, false), ExitedWithCode(1),
              "^Failure: No usable reply from any server\nclock left alone\n$");
  EXPECT_EXIT(run_silent({"veltor", "QUIET", "127.0.0.1"}, true), ExitedWithCode(1),
              "^clock kept\n$");
}

// The platform start-up: arguments recorded, SysBase and DOSBase set, and
// SIGINT, SIGTERM and SIGHUP turned into the break signal instead of ending
// the process at once. Looked at after the run has ended for want of servers;
// after every exit handler the process then ends by the last stop signal.
void raise_breaks() {
  bool bases = aros::SysBase != nullptr && aros::DOSBase != nullptr;
  aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::raise(SIGINT);
  aros::ULONG after_int = aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::raise(SIGHUP);
  aros::ULONG after_hup = aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::raise(SIGTERM);
  aros::ULONG after_term = aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::fprintf(stderr, "args %d, bases %d, break %d %d %d\n", aros::platform::argument_count(),
               bases, after_int != 0, after_hup != 0, after_term != 0);
}

void start_and_break() {
  std::atexit(raise_breaks);
  char** argv = command_line({"veltor", "QUIET", "SYNC"});
  aros::platform::start_program(3, argv, veltor::main);
}

TEST(StartProgramDeathTest, BreakSignalsDoNotEndTheProcess) {
  EXPECT_EXIT(start_and_break(), ::testing::KilledBySignal(SIGTERM),
              "args 3, bases 1, break 1 1 1");
}

}  // namespace
}  // namespace veltor
