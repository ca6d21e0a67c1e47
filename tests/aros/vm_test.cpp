// The virtual machine on host time, in-process: its clock runs at an offset
// from the host's and a set moves only that offset; veltor-vm's options and
// the report it writes at exit; the break signal cutting a real sleep short.
// Not on AROS: the stand-in's virtual machine.
#include "aros/standin/vm/vm.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "aros/battclock.h"
#include "aros/exec.h"
#include "aros/standin/machine.h"
#include "aros/standin/startup.h"
#include "aros/timer.h"
#include "time/time_amiga.h"
#include "time/todo.h"

namespace {

constexpr std::int64_t NS = 1000000000;
constexpr std::int64_t MS = 1000000;

using veltor::testing::read_file;
using veltor::testing::temp_path;

// Parses a veltor-vm command line given as words after the program name.
aros::vm::launch_options parse(std::vector<std::string> words) {
  static std::vector<std::string> storage;
  storage = std::move(words);
  storage.insert(storage.begin(), "veltor-vm");
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& w : storage) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return aros::vm::parse_options(static_cast<int>(storage.size()), argv.data());
}

// Sets the system clock through timer.device, as the client does.
void set_system_time(aros::ULONG secs, aros::ULONG micro) {
  aros::MsgPort* port = aros::CreatePort(nullptr, 0);
  auto* tr =
      reinterpret_cast<aros::timerequest*>(aros::CreateExtIO(port, sizeof(aros::timerequest)));
  aros::OpenDevice("timer.device", aros::UNIT_MICROHZ, &tr->tr_node, 0);
  tr->tr_node.io_Command = aros::TR_SETSYSTIME;
  tr->tr_time = {secs, micro};
  aros::DoIO(&tr->tr_node);
  aros::CloseDevice(&tr->tr_node);
  aros::DeleteExtIO(&tr->tr_node);
  aros::DeletePort(port);
}

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    aros::vm::use_host_time(0);
    aros::vm::set_battclock(true);
    aros::SetSignal(0, ~0u);
  }
};

TEST_F(VmTest, ClockRunsAtTheOffsetFromTheHostAndASetMovesOnlyTheOffset) {
  aros::vm::use_host_time(2500 * MS);
  auto host_1978_ns = [] {
    auto unix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return static_cast<std::int64_t>(unix_ns) - aros::EPOCH_1978_UNIX * NS;
  };
  EXPECT_NEAR(static_cast<double>(aros::vm::system_ns() - host_1978_ns()), 2.5e9, 50e6);

  veltor::Time_Amiga(veltor::TODO_NewList());
  int steps = aros::vm::steps();
  veltor::TB_Step(nullptr, -4.0);
  EXPECT_EQ(aros::vm::steps(), steps + 1);
  // The time between reading and setting the clock is lost to it.
  EXPECT_LE(aros::vm::offset_ns(), -1500 * MS);
  EXPECT_GT(aros::vm::offset_ns(), -1500 * MS - 10 * MS);
  EXPECT_NEAR(static_cast<double>(aros::vm::system_ns() - host_1978_ns()), -1.5e9, 50e6);
}

// A clock 100 ppm fast or slow gains or loses 100 us a second on the host's;
// a set of at most 1 ms counts as a correction, a larger one as a step.
TEST_F(VmTest, FrequencyErrorMakesTheClockGainOnTheHost) {
  for (double ppm : {100.0, -100.0}) {
    SCOPED_TRACE(ppm);
    aros::vm::use_host_time(0);
    aros::vm::set_frequency(ppm * 1e-6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NEAR(static_cast<double>(aros::vm::offset_ns()), ppm * 200e-6 * MS, 3e-3 * MS);
  }
  aros::vm::use_virtual_time(1500000000 * NS);
  aros::vm::set_frequency(-250e-6);
  aros::machine::pass_time_until(aros::machine::delay_clock_ns() + 4 * NS);
  EXPECT_EQ(aros::vm::system_ns(), 1500000004 * NS - 1 * MS);
  int steps = aros::vm::steps(), corrections = aros::vm::corrections();
  set_system_time(1500000004u, 0u);  // 1 ms: a correction
  set_system_time(1500000004u, 1001u);
  EXPECT_EQ(aros::vm::corrections(), corrections + 1);
  EXPECT_EQ(aros::vm::steps(), steps + 1);
  aros::machine::pass_time_until(aros::machine::delay_clock_ns() + 4 * NS);
  EXPECT_EQ(aros::vm::system_ns(), 1500000008 * NS + 1001000 - 1 * MS);  // still slow
}

struct options_case {
  std::vector<std::string> words;
  std::int64_t offset_ns;
  double freq_ppm;
  const char* report;
  bool battclock;
  int first_client_arg;
};

TEST_F(VmTest, OptionsComeBeforeTheClientArguments) {
  const options_case cases[] = {
      {{"--offset", "2.5", "--report", "R", "--", "SYNC"}, 2500 * MS, 0.0, "R", true, 6},
      {{"--offset=-3.25", "--no-battclock", "SYNC", "--offset", "1"},
       -3250 * MS, 0.0, nullptr, false, 3},
      {{"SERVERS", "127.0.0.2"}, 0, 0.0, nullptr, true, 1},
      {{"--report=out.txt", "--", "--offset"}, 0, 0.0, "out.txt", true, 3},
      {{"--freq", "-100", "--freq=12.5", "QUIET"}, 0, 12.5, nullptr, true, 4},
      {{}, 0, 0.0, nullptr, true, 1},
  };
  for (const options_case& c : cases) {
    SCOPED_TRACE(c.first_client_arg);
    aros::vm::launch_options o = parse(c.words);
    EXPECT_EQ(o.offset_ns, c.offset_ns);
    EXPECT_EQ(o.freq_ppm, c.freq_ppm);
    EXPECT_STREQ(o.report, c.report);
    EXPECT_EQ(o.battclock, c.battclock);
    EXPECT_EQ(o.first_client_arg, c.first_client_arg);
  }
}

TEST_F(VmTest, BadOptionsEndWithAMessageAndStatus2) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--offest", "2"}, "unknown option '--offest'"},
      {{"--offset"}, "option --offset needs a value"},
      {{"--offset", "2s"}, "not '2s'"},
      {{"--offset", "nan"}, "not 'nan'"},
      {{"--offset=2e9"}, "not '2e9'"},
      {{"--report="}, "--report needs a file name"},
      {{"--freq", "1e6"}, "--freq needs parts per million within .*, not '1e6'"},
      {{"--freq"}, "option --freq needs a value"},
      {{"--truth="}, "--truth needs a file name"},
      {{"--truth"}, "option --truth needs a value"},
  };
  for (const auto& c : cases) EXPECT_EXIT(parse(c.first), ::testing::ExitedWithCode(2), c.second);
}

// The client: an exit handler of its own, registered after the machine's, that
// sets the clock back by a second and writes the battery clock.
void client_exit_handler() {
  auto now = aros::vm::system_ns();
  set_system_time(static_cast<aros::ULONG>(now / NS - 1),
                  static_cast<aros::ULONG>(now % NS / 1000));
  aros::WriteBattClock(4242);
}

TEST_F(VmTest, ReportIsWrittenAtExitAfterTheClientsExitHandler) {
  std::string report = temp_path("report");
  EXPECT_EXIT(
      {
        aros::vm::prepare(parse({"--offset", "2.5", "--report", report, "--", "SYNC"}));
        std::atexit(client_exit_handler);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = read_file(report);
  std::remove(report.c_str());
  double final_offset = 0;
  int steps = -1;
  unsigned long battclock = 0;
  ASSERT_EQ(std::sscanf(text.c_str(),
                        "offset_initial 2.500000000\noffset_final %lf\nsteps %d\n"
                        "battclock %lu\ncorrections 0\n",
                        &final_offset, &steps, &battclock),
            3)
      << text;
  EXPECT_NEAR(final_offset, 1.5, 0.01);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(battclock, 4242ul);
}

TEST_F(VmTest, ReportWithoutBatteryClockOrSteps) {
  std::string report = temp_path("report");
  EXPECT_EXIT(
      {
        aros::vm::prepare(parse({"--offset=-0.000000001", "--no-battclock", "--report", report}));
        aros::WriteBattClock(4242);  // no battery clock: nothing written
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(report),
            "offset_initial -0.000000001\n"
            "offset_final -0.000000001\n"
            "steps 0\n"
            "battclock none\n"
            "corrections 0\n");
  std::remove(report.c_str());
}

TEST_F(VmTest, ReportOrTruthThatCannotBeWrittenEndsWithStatus2) {
  std::string path = temp_path("no-such-dir") + "/file";
  EXPECT_EXIT(aros::vm::prepare(parse({"--report", path})), ::testing::ExitedWithCode(2),
              "cannot write the report");
  EXPECT_EXIT(aros::vm::prepare(parse({"--truth", path})), ::testing::ExitedWithCode(2),
              "cannot write the truth");
}

// The truth's thread reads the clock while the client's sets it, a thousand
// times a second between 5 s and 7 s ahead: a line every second, from the
// start to the exit, each of the two offsets.
TEST_F(VmTest, TruthIsALineEverySecondWhileTheClientSetsTheClock) {
  std::string truth = temp_path("truth");
  EXPECT_EXIT(
      {
        aros::vm::prepare(parse({"--offset", "5", "--truth", truth, "--", "SYNC"}));
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        for (int i = 0; std::chrono::steady_clock::now() < end; i++) {
          aros::machine::set_system_clock_ns(aros::vm::system_ns() + (i % 2 ? -2 : 2) * NS);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = read_file(truth);
  std::remove(truth.c_str());
  std::vector<double> times;
  const char* line = text.c_str();
  double time = 0, offset = 0;
  char sign = 0;
  int used = 0;
  while (std::sscanf(line, "%lf %c%lf\n%n", &time, &sign, &offset, &used) == 3 && used > 0) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(sign == '+' && (std::abs(offset - 5) < 1e-3 || std::abs(offset - 7) < 1e-3));
    times.push_back(time);
    line += used;
  }
  EXPECT_EQ(*line, '\0') << text;
  ASSERT_EQ(times.size(), 3u) << text;
  EXPECT_NEAR(times[1] - times[0], 1.0, 0.3);
  EXPECT_NEAR(times[2] - times[0], 2.0, 0.3);
}

void announce_exit() { std::fputs("exit handler ran\n", stderr); }

TEST_F(VmTest, BreakDuringARealSleepEndsTheProgramWithStatus1) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        std::atexit(announce_exit);
        veltor::Time_Amiga(veltor::TODO_NewList());
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          aros::platform::raise_signals_async(aros::SIGBREAKF_CTRL_C);  // as on SIGINT
        }).detach();
        veltor::TB_Sleep(30.0);
      },
      ::testing::ExitedWithCode(1), "exit handler ran");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
