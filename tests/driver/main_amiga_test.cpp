// The driver's start-up and exit handler, and the platform start-up around
// it. Each run of the program is a child process: main registers its exit
// handler and leaves through exit.
#include "driver/main_amiga.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aros/exec.h"
#include "aros/platform.h"
#include "aros/socket_errno.h"
#include "aros/task.h"
#include "diag/ocx_stdio.h"
#include "driver/mem.h"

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

void* tracked_block;

// Registered before main, so it runs after the exit handler: reports what the
// handler left behind. A tracked block given back now must be unknown, and
// the report of that goes to the debug channel, captured since main.
void report_release() {
  std::fprintf(stderr, "left: utility %d socket %d, bases %d %d\n", open_count("utility.library"),
               open_count("bsdsocket.library"), UtilityBase != nullptr, SocketBase != nullptr);
  if (tracked_block != nullptr) {
    freemem(tracked_block);
    std::fprintf(stderr, "debug: %s", ::testing::internal::GetCapturedStdout().c_str());
  }
}

void run_and_leave(std::vector<std::string> line, bool fail_after_main) {
  std::atexit(report_release);
  int status = run_main(std::move(line));
  std::fprintf(stderr, "main returned %d\n", status);
  ::testing::internal::CaptureStdout();
  tracked_block = allocmem(16);
  if (fail_after_main) Fail(nullptr, 0, "late");
  std::exit(status);
}

TEST(MainDeathTest, RejectedCommandLineEndsWithStatus2) {
  EXPECT_EXIT(run_and_leave({"prog", "PARAM"}, false), ExitedWithCode(2),
              "^prog: value after keyword missing\nleft: utility 0 socket 0, bases 0 0\n$");
  EXPECT_EXIT(run_and_leave({"./x/veltor", "T=a", "T=b"}, false), ExitedWithCode(2),
              "^\\./x/veltor: wrong number of arguments\n");
}

// Every way out, a return from main or Fail after it, runs the exit handler:
// libraries closed and the tracked memory given back.
TEST(MainDeathTest, ExitHandlerReleasesEverything) {
  const std::string released =
      "left: utility 0 socket 0, bases 0 0\n"
      "debug: Mememory deallocation error \\(list\\) address \\(0\\)\n$";
  EXPECT_EXIT(run_and_leave({"veltor", "SYNC", "a", "b"}, false), ExitedWithCode(0),
              "^main returned 0\n" + released);
  EXPECT_EXIT(run_and_leave({"veltor", "SYNC"}, true), ExitedWithCode(1),
              "^main returned 0\nFailure: late\n" + released);
}

// After start-up: the libraries are open, battclock.resource only with SAVE,
// the debug channel bound unless QUIET, and the socket library reports into
// the program's errno while keeping its own host-lookup number.
void show_started(std::vector<std::string> line) {
  aros::LONG* herrno_before = aros::socket_errno::herrno_ptr();
  int status = run_main(std::move(line));
  ::testing::internal::CaptureStdout();
  Put(nullptr, OCX_DEBUG, "on");
  std::string debug = ::testing::internal::GetCapturedStdout();
  errno = 0;
  aros::socket_errno::set_errno(77);
  std::fprintf(stderr, "status %d, utility %d socket %d battclock %d, debug '%s', errno %d, herrno %s\n",
               status, UtilityBase != nullptr, SocketBase != nullptr, BattClockBase != nullptr,
               debug.c_str(), errno,
               aros::socket_errno::herrno_ptr() == herrno_before ? "kept" : "moved");
  std::exit(0);
}

TEST(MainDeathTest, StartUpOpensWhatTheCommandLineAsks) {
  EXPECT_EXIT(show_started({"veltor", "SYNC"}), ExitedWithCode(0),
              "status 0, utility 1 socket 1 battclock 0, debug 'on', errno 77, herrno kept");
  EXPECT_EXIT(show_started({"veltor", "quiet", "save"}), ExitedWithCode(0),
              "status 0, utility 1 socket 1 battclock 1, debug '', errno 77, herrno kept");
}

// The platform start-up: arguments recorded, SysBase and DOSBase set, and
// SIGINT and SIGTERM turned into the break signal instead of ending the process.
void start_and_break() {
  char** argv = command_line({"veltor", "QUIET", "SYNC"});
  int status = aros::platform::start_program(3, argv);
  bool bases = aros::SysBase != nullptr && aros::DOSBase != nullptr;
  aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::raise(SIGINT);
  aros::ULONG after_int = aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::raise(SIGTERM);
  aros::ULONG after_term = aros::task::take(aros::SIGBREAKF_CTRL_C);
  std::fprintf(stderr, "status %d, args %d, bases %d, break %d %d\n", status,
               aros::platform::argument_count(), bases, after_int != 0, after_term != 0);
  std::exit(0);
}

TEST(StartProgramDeathTest, BreakSignalsDoNotEndTheProcess) {
  EXPECT_EXIT(start_and_break(), ExitedWithCode(0), "status 0, args 3, bases 1, break 1 1");
}

}  // namespace
}  // namespace veltor
