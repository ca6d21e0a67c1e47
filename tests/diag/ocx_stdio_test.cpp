// Output channels: where each channel goes as it is bound, the hex dump, the
// failure report, and the broken preconditions.
#include "diag/ocx_stdio.h"

#include <gtest/gtest.h>

#include "aros/exec.h"
#include "tests/support/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace veltor {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::string read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return "<missing>";
  std::string text;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

// The channels' life in one process, in the order the driver binds them.
TEST(Channels, BindingInProgramOrder) {
  CaptureStdout();
  CaptureStderr();
  Put(nullptr, OCX_TRACE, "trace before any file\n");
  Put(nullptr, OCX_DEBUG, "debug before EnableDebug\n");
  Put(nullptr, OCX_DIAG, "diag %d\n", 1);
  EXPECT_EQ(GetCapturedStderr(), "diag 1\n");
  EXPECT_EQ(GetCapturedStdout(), "") << "unbound channels discard";

  EnableDebug();
  ArgTracefile("-");
  CaptureStdout();
  Put(nullptr, OCX_TRACE, "t1\n");
  Put(nullptr, OCX_DEBUG, "d1\n");
  Put(nullptr, OCX_TRACE, "t2 %s\n", "x");
  ArgTracefile(nullptr);  // standard output stays open
  Put(nullptr, OCX_TRACE, "after close\n");
  Put(nullptr, OCX_DEBUG, "d2\n");
  EXPECT_EQ(GetCapturedStdout(), "t1\nd1\nt2 x\nd2\n");

  std::string path = testing::temp_path("trace");
  ArgTracefile(path.c_str());
  Put(nullptr, OCX_TRACE, "line 1\n");
  EXPECT_EQ(read_file(path), "line 1\n") << "flushed at once";
  Put(nullptr, OCX_TRACE, "line 2\n");
  ArgTracefile(nullptr);
  Put(nullptr, OCX_TRACE, "discarded\n");
  EXPECT_EQ(read_file(path), "line 1\nline 2\n");
  ArgTracefile(path.c_str());  // opened again: truncated
  ArgTracefile("-");           // and closed by the switch to standard output
  EXPECT_EQ(read_file(path), "");
  ArgTracefile(nullptr);
  std::remove(path.c_str());
}

TEST(PutHex, BytesInLowercaseWithoutLeadingZeros) {
  const unsigned char bytes[] = {0x1b, 0x00, 0xe3, 0x0a};
  CaptureStderr();
  PutHex(nullptr, OCX_DIAG, bytes, 3);
  Put(nullptr, OCX_DIAG, "|");
  PutHex(nullptr, OCX_DIAG, bytes, 0);
  Put(nullptr, OCX_DIAG, "|");
  PutHex(nullptr, OCX_DIAG, bytes + 3, 1);
  EXPECT_EQ(GetCapturedStderr(), "1b 0 e3||a");
}

TEST(FailDeathTest, ReportAndStatus) {
  EXPECT_EXIT(Fail(nullptr, 0, "bad %s %d", "thing", 42), ::testing::ExitedWithCode(1),
              "^Failure: bad thing 42\n$");
  std::string with_errno = std::string("^Failure: gone\nerrno = 2 \\(") + std::strerror(2) + "\\)\n$";
  EXPECT_EXIT((errno = 2, Fail(nullptr, 1, "gone")), ::testing::ExitedWithCode(1), with_errno);
  EXPECT_EXIT((errno = 0, Fail(nullptr, 1, "no number")), ::testing::ExitedWithCode(1),
              "^Failure: no number\n$");
  EXPECT_EXIT((errno = 2, Fail(nullptr, 0, "not asked")), ::testing::ExitedWithCode(1),
              "^Failure: not asked\n$");
  // A message that ends its own line is still one line, errno line or not.
  EXPECT_EXIT(Fail(nullptr, 0, "ends %s\n", "here"), ::testing::ExitedWithCode(1),
              "^Failure: ends here\n$");
  std::string ended = std::string("^Failure: ended\nerrno = 2 \\(") + std::strerror(2) + "\\)\n$";
  EXPECT_EXIT((errno = 2, Fail(nullptr, 1, "ended\n")), ::testing::ExitedWithCode(1), ended);
}

TEST(FailDeathTest, TraceFileThatCannotBeOpened) {
  std::string expected = std::string("^Failure: Could not open '/nonexistent/dir/trace' for writing\n"
                                     "errno = ") +
                         std::to_string(ENOENT) + " \\(" + std::strerror(ENOENT) + "\\)\n$";
  EXPECT_EXIT(ArgTracefile("/nonexistent/dir/trace"), ::testing::ExitedWithCode(1), expected);
}

// Writes that fail (on a device that is always full): a lost trace ends the
// run, lost debug output is dropped and the run goes on.
TEST(ChannelsDeathTest, WritesThatFail) {
  const std::string trace_lost = std::string("^Failure: Could not write trace file\nerrno = ") +
                                 std::to_string(ENOSPC) + " \\(" + std::strerror(ENOSPC) +
                                 "\\)\n$";
  struct {
    const char* what;
    const char* trace;  // ArgTracefile's argument, if any
    bool stdout_full;   // standard output on the full device
    bool broken;        // the user's break came before the write
    int chan;           // the channel that writes
    int status;
    std::string diag;
  } cases[] = {
      {"trace file", "/dev/full", false, false, OCX_TRACE, 1, trace_lost},
      {"trace on standard output", "-", true, false, OCX_TRACE, 1, trace_lost},
      {"debug output on the trace's standard output", "-", true, false, OCX_DEBUG, 1, trace_lost},
      {"debug output alone", nullptr, true, false, OCX_DEBUG, 0, "^went on\n$"},
      {"trace file, after a break", "/dev/full", false, true, OCX_TRACE, 1, "^$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          if (c.stdout_full && std::freopen("/dev/full", "w", stdout) == nullptr) std::exit(9);
          EnableDebug();
          if (c.trace != nullptr) ArgTracefile(c.trace);
          if (c.broken) aros::SetSignal(aros::SIGBREAKF_CTRL_C, aros::SIGBREAKF_CTRL_C);
          Put(nullptr, c.chan, "a line\n");
          Put(nullptr, c.chan, "another\n");
          Put(nullptr, OCX_DIAG, "went on\n");
          std::exit(0);
        },
        ::testing::ExitedWithCode(c.status), c.diag)
        << c.what;
  }
}

TEST(ChannelsDeathTest, BrokenPreconditionsAreInternalErrors) {
  auto* context = reinterpret_cast<ocx*>(&errno);
  unsigned char byte = 0;
  EXPECT_DEATH(Put(context, OCX_DIAG, "x"), "Condition\\(o == nullptr\\)");
  EXPECT_DEATH(Put(nullptr, 3, "x"), "Unknown output channel");
  EXPECT_DEATH(Put(nullptr, -1, "x"), "Unknown output channel");
  EXPECT_DEATH(PutHex(nullptr, OCX_DIAG, nullptr, 1), "Condition\\(ptr != nullptr\\)");
  EXPECT_DEATH(PutHex(nullptr, OCX_DIAG, &byte, -1), "Condition\\(len >= 0\\)");
}

}  // namespace
}  // namespace veltor
