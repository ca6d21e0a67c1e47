// The kept rate and the status through dos's files, on the virtual machine
// with ENVARC: and ENV: in the test's scratch folders: what a run reads from
// each kind of kept file, a write that fails on the way leaving the old file
// whole, and the status lines after polls, without replies and at the end.
// Not on AROS: points the stand-in's assigns at the test's own folders.
#include "driver/keep_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "aros/dos.h"
#include "aros/standin/vm/vm.h"
#include "diag/ocx_stdio.h"
#include "discipline/combine_delta.h"
#include "discipline/pll_keep.h"
#include "discipline/pll_std.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"

namespace veltor {
namespace {

using testing::read_file;

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

void sh(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class KeepFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    envarc = testing::temp_path("envarc");
    env = testing::temp_path("env");
    ::mkdir(envarc.c_str(), 0755);
    ::mkdir(env.c_str(), 0755);
    aros::vm::set_assign_folders(envarc.c_str(), env.c_str());
    testing::install_fake_clock(1e6);
    PLL_Init();
    PLL_Reset();
    PLL_Keep();
    cd = CD_New();
    EnableDebug();
  }
  void TearDown() override {
    Keep_Files_End();
    aros::vm::set_assign_folders(nullptr, nullptr);
    PLL_Reset();
  }

  // Keep_Files, and what it said.
  std::string start() {
    ::testing::internal::CaptureStdout();
    Keep_Files(cd);
    return ::testing::internal::GetCapturedStdout();
  }
  // The rate the loop runs at from its start-up decision, on offsets of 0
  // from a server 10 ms away, whose start-up decision waits for several.
  double first_rate() {
    for (int k = 0; k <= 30 && PLL_Keep_Rate() == 0.0; k++) {
      PLL(nullptr, 0.0, 100);
      testing::fake_clock_advance(1);
    }
    return PLL_Keep_Rate();
  }

  std::string envarc, env;
  combine_delta* cd = nullptr;
};

struct kept_case {
  const char* name;
  void (*make)(const std::string& folder);  // folder: ENVARC:veltor
  const char* said;
  double rate;  // the loop's first rate, s/s
};

TEST_F(KeepFilesTest, StartsFromAGoodKeptRateAndPassesOverAnyOther) {
  const kept_case cases[] = {
      {"missing", [](const std::string&) {}, "", 0.0},
      {"good", [](const std::string& f) { write_text(f + "/drift", "-99.874\nwritten x\n"); },
       "Starting at the kept rate of -99.874 ppm\n", -99.874e-6},
      {"garbage", [](const std::string& f) { write_text(f + "/drift", "garbage\n"); },
       "Passed over ENVARC:veltor/drift: not a number\n", 0.0},
      {"1e9", [](const std::string& f) { write_text(f + "/drift", "1e9\n"); },
       "Passed over ENVARC:veltor/drift: beyond 1000 ppm\n", 0.0},
      {"empty", [](const std::string& f) { write_text(f + "/drift", ""); },
       "Passed over ENVARC:veltor/drift: empty\n", 0.0},
      {"a folder", [](const std::string& f) { ::mkdir((f + "/drift").c_str(), 0755); },
       "Passed over ENVARC:veltor/drift: object not of required type\n", 0.0},
      // A write cut off between deleting the old file and renaming the new.
      {"only the new file", [](const std::string& f) { write_text(f + "/drift.new", "50\n"); },
       "Starting at the kept rate of 50.000 ppm\n", 50e-6},
  };
  for (const kept_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string folder = envarc + "/veltor";
    ::mkdir(folder.c_str(), 0755);
    c.make(folder);
    EXPECT_EQ(start(), c.said);
    EXPECT_DOUBLE_EQ(first_rate(), c.rate);
    EXPECT_FALSE(PLL_Keep_Settled());
    sh("rm -rf '" + folder + "'");
  }
}

TEST_F(KeepFilesTest, AMachineWithoutTheAssignsKeepsNothingAndSaysNothing) {
  aros::vm::set_assign_folders(nullptr, nullptr);
  EXPECT_EQ(start(), "");
  EXPECT_DOUBLE_EQ(first_rate(), 0.0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(TB_Sleep(1.0), 0);
  Keep_Files_End();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(exists(env + "/veltor"));
}

const char OLD[] = "-12.000\n";

TEST_F(KeepFilesTest, AWriteThatFailsOnTheWayLeavesTheOldFileWhole) {
  const std::string folder = envarc + "/veltor", drift = folder + "/drift";
  // The folder is made where it is missing; a second write replaces the first.
  ASSERT_TRUE(Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, "1\n", 2));
  ASSERT_TRUE(Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, OLD, sizeof OLD - 1));
  EXPECT_EQ(read_file(drift), OLD);
  EXPECT_FALSE(exists(drift + ".new"));

  struct fault_case {
    const char* name;
    std::string setup;  // a shell command in the folder
    aros::LONG fault;
  };
  const fault_case faults[] = {
      {"a full disk", "ln -s /dev/full drift.new", aros::ERROR_DISK_FULL},
      {"the new file's name taken by a folder", "mkdir -p drift.new/x",
       aros::ERROR_OBJECT_WRONG_TYPE},
  };
  for (const fault_case& f : faults) {
    SCOPED_TRACE(f.name);
    sh("cd '" + folder + "' && " + f.setup);
    EXPECT_FALSE(Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, "-99.000\n", 8));
    EXPECT_EQ(aros::IoErr(), f.fault);
    EXPECT_EQ(read_file(drift), OLD);
    sh("rm -rf '" + drift + ".new'");
  }
  // A folder in the old file's place goes when it is empty, and stays whole
  // when it is not.
  sh("rm -f '" + drift + "' && mkdir -p '" + drift + "/x'");
  EXPECT_FALSE(Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, OLD, sizeof OLD - 1));
  EXPECT_EQ(aros::IoErr(), aros::ERROR_DIRECTORY_NOT_EMPTY);
  EXPECT_TRUE(exists(drift + "/x"));
  ::rmdir((drift + "/x").c_str());
  EXPECT_TRUE(Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, OLD, sizeof OLD - 1));
  EXPECT_EQ(read_file(drift), OLD);

  aros::vm::set_assign_folders(nullptr, nullptr);
  EXPECT_FALSE(Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, OLD, sizeof OLD - 1));
  EXPECT_EQ(aros::IoErr(), aros::ERROR_DEVICE_NOT_MOUNTED);
}

TEST_F(KeepFilesTest, WritesTheRateOnceSettledThenHourlyAndAtTheEnd) {
  const std::string drift = envarc + "/veltor/drift";
  EXPECT_EQ(start(), "");
  auto poll = [](double after) {
    testing::fake_clock_advance(after);
    PLL(nullptr, 0.0, 5000);
    EXPECT_EQ(TB_Sleep(1.0), 0);
  };
  poll(0);
  int polls = 1;
  while (!PLL_Keep_Settled() && polls++ < 50) {
    EXPECT_FALSE(exists(drift)) << "not before the loop has settled";
    poll(16);
  }
  ASSERT_TRUE(PLL_Keep_Settled());
  // Written at the wait after the poll that settled the loop.
  const std::string first = read_file(drift);
  EXPECT_EQ(first.substr(0, 25), "0.000\nwritten 1978-01-12 ");
  poll(3000);
  EXPECT_EQ(read_file(drift), first) << "at most once an hour";
  poll(700);
  EXPECT_NE(read_file(drift), first);
  const std::string hourly = read_file(drift);
  poll(10);
  Keep_Files_End();
  EXPECT_NE(read_file(drift), hourly) << "and at the end";
}

TEST_F(KeepFilesTest, TheStatusAfterPollsWithoutRepliesAndAtTheEnd) {
  const std::string status = env + "/veltor/status";
  cd_basis* server = CD_AddSource(cd, "ntp.test", "127.0.0.210");
  CD_AddSource(cd, "other.test", "127.0.0.211");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(TB_Sleep(1.0), 0);  // a wait before any reply
  EXPECT_EQ(read_file(status),
            "state starting\nrate 0.000 ppm\noffset none\nserver none\nlast_reply none\n"
            "answered 0 of 2\n");
  server->func(nullptr, server, 1.0, 0.0004, 0.0005, 0.0006);
  testing::fake_clock_advance(3);
  server->func(nullptr, server, 1.0, 0.0004, 0.0005, 0.0006);  // the start-up decision
  testing::fake_clock_advance(2);
  EXPECT_EQ(TB_Sleep(1.0), 0);
  EXPECT_EQ(read_file(status),
            "state keeping\nrate 0.000 ppm\noffset +0.000500 s\nserver ntp.test 127.0.0.210\n"
            "last_reply 2 s ago\nanswered 1 of 2\n");
  testing::fake_clock_advance(300);
  EXPECT_EQ(TB_Sleep(1.0), 0);
  EXPECT_EQ(read_file(status).substr(0, 56),
            "state no usable reply since 1978-01-12 13:46:44 UTC\nrate");
  Keep_Files_End();
  EXPECT_EQ(read_file(status).substr(0, 14), "state stopped\n");
  EXPECT_FALSE(exists(env + "/veltor/status.new"));
  EXPECT_FALSE(exists(envarc + "/veltor/drift")) << "a loop that never settled keeps no rate";
}

}  // namespace
}  // namespace veltor
