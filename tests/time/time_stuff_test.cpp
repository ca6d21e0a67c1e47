/*
 * Checks timestamp arithmetic and the replaceable timebase hooks against known text, raw fractions
 * and differences. A timestamp holds whole seconds plus a fraction in units of 2^-64 second, so
 * the arithmetic tests build one, move it, and read it back through TS_Format or TS_Diff. The hook
 * tests install the fake clock and then look at what it recorded. The hooks and TB_generation are
 * process-wide, so a change made in the parent carries over to later tests. Fatal checks run in
 * death-test children, whose changes do not reach the parent.
 */
#include "time/time_stuff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver/mem.h"
#include "tests/support/fake_clock.h"

namespace veltor {
namespace {

using ::testing::HasSubstr;
using testing::fake_clock;

// The hooks as the program starts, before any test installs a timebase.
tb_now_f* const default_now = TB_Now;
tb_sleep_f* const default_sleep = TB_Sleep;
tb_step_f* const default_step = TB_Step;
tb_adjust_f* const default_adjust = TB_Adjust;

// Forty bytes are enough for any value: the widest text is 20 digits of seconds, a point and 9
// decimals, 30 characters plus the terminator.
std::string text(const timestamp& ts) {
  char buf[40];
  TS_Format(buf, sizeof buf, &ts);
  return buf;
}

// Fills the fields directly, so tests can use fractions that no whole nanosecond count produces,
// such as UINT64_MAX.
timestamp raw(std::uint64_t sec, std::uint64_t fraction) {
  timestamp ts{TIMESTAMP_MAGIC, sec, fraction};
  return ts;
}

TEST(Timestamp, EveryNanosecondFormatsBackExactly) {
  std::vector<std::int64_t> ns = {0, 1, 2, 499999999, 500000000, 500000001, 999999998,
                                  999999999};
  // About a thousand samples spread over the whole second; the next loop adds each of the last
  // 2000 nanoseconds, where the conversion error is largest.
  for (std::int64_t n = 0; n < 1000000000; n += 999983) ns.push_back(n);  // a prime step
  for (std::int64_t n = 0; n < 2000; n++) ns.push_back(999998000 + n);
  char want[40];
  for (std::int64_t n : ns) {
    timestamp ts;
    TS_Nanosec(&ts, 5, n);
    std::snprintf(want, sizeof want, "5.%09lld", static_cast<long long>(n));
    ASSERT_EQ(text(ts), want) << n;
  }
  timestamp top;
  TS_Nanosec(&top, 0, 999999999);
  // This is 999999999 * 18446744074, one nanosecond being 2^64 / 1e9 = 18446744073.71 units
  // rounded up. The excess adds up to only about 0.016 ns here, too little to change the nearest
  // nanosecond.
  EXPECT_EQ(top.fraction, 18446744055553255926ull);
}

// Nearest-nanosecond rounding of the top fractions: within half a nanosecond
// of the next second the text carries into the seconds; just below that, and
// where fraction + half a nanosecond would wrap in 64 bits, it stays.
TEST(Timestamp, FormatRoundsTheTopFractions) {
  struct row {
    std::uint64_t fraction;
    const char* text;
  };
  // The two rows ending in 962 and 963 sit on either side of the carry: 999999999.5 * 18446744074
  // is exactly 18446744064776627963. The row before them plus 9223372037 is exactly 2^64, so
  // adding half a nanosecond in 64 bits would give 0 and lose almost a second.
  const row rows[] = {
      {0, "5.000000000"},
      {9223372036ull, "5.000000000"},  // just under half a nanosecond
      {9223372037ull, "5.000000001"},  // half, rounded up
      {18446744064486179579ull, "5.999999999"},  // fraction + half wraps 2^64 here
      {18446744064776627962ull, "5.999999999"},
      {18446744064776627963ull, "6.000000000"},
      {UINT64_MAX, "6.000000000"},
  };
  for (const row& r : rows) EXPECT_EQ(text(raw(5, r.fraction)), r.text) << r.fraction;
}

// The return value is the text length without the terminator, so 11 characters just fit in 12
// bytes. The one-byte-shorter buffer is a fatal case in Preconditions.
TEST(Timestamp, FormatNeedsRoomForTheText) {
  timestamp ts = raw(5, 0);
  char buf[12];
  EXPECT_EQ(TS_Format(buf, 12, &ts), 11);
  EXPECT_STREQ(buf, "5.000000000");
  timestamp widest = raw(UINT64_MAX, 0);
  char big[40];
  EXPECT_EQ(TS_Format(big, sizeof big, &widest), 30);
  EXPECT_STREQ(big, "18446744073709551615.000000000");
}

TEST(Timestamp, DoubleAndStorage) {
  timestamp ts = raw(77, 77);
  // TS_Double must accept storage with any tag and write the right one itself, because callers
  // pass uninitialised timestamps.
  ts.magic = 0xdeadbeef;
  EXPECT_EQ(TS_Double(&ts, 1.5), &ts);
  EXPECT_EQ(ts.magic, TIMESTAMP_MAGIC);
  EXPECT_EQ(ts.sec, 1u);
  EXPECT_EQ(ts.fraction, 1ull << 63);
  EXPECT_EQ(text(ts), "1.500000000");
  TS_Double(&ts, 0.0);
  EXPECT_EQ(ts.sec, 0u);
  EXPECT_EQ(ts.fraction, 0u);
  // With null storage the function supplies the record itself; freeall() at the end of the test
  // goes with this allocation.
  timestamp* fresh = TS_Nanosec(nullptr, 3, 4);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->magic, TIMESTAMP_MAGIC);
  EXPECT_EQ(text(*fresh), "3.000000004");
  freeall();
}

// Covers both directions across a second boundary: 10 - 1e-9 must borrow to give 9.999999999, and
// 5.999999999 + 2e-9 must carry to give 6.000000001. Exactly one second, as in 5.5 + 0.5, must
// leave a zero fraction.
TEST(Timestamp, AddBorrowsAndCarries) {
  struct row {
    std::int64_t sec, nsec;
    double dt;
    const char* text;
  };
  const row rows[] = {
      {10, 0, -1e-9, "9.999999999"},           {10, 0, -1.0, "9.000000000"},
      {10, 0, -2.5, "7.500000000"},            {5, 999999999, 2e-9, "6.000000001"},
      {5, 500000000, 0.5, "6.000000000"},      {5, 500000000, 1.75, "7.250000000"},
      {10, 0, -1e-20, "10.000000000"},
      {1700000000, 123456789, 0.0, "1700000000.123456789"},
  };
  for (const row& r : rows) {
    timestamp ts;
    TS_Nanosec(&ts, r.sec, r.nsec);
    TS_Add(&ts, r.dt);
    EXPECT_EQ(text(ts), r.text) << r.sec << "." << r.nsec << " + " << r.dt;
  }
}

// A value barely below a whole second must not lose that second: 10 - 1e-20
// is 10 to within the resolution, never 9.
TEST(Timestamp, AddJustBelowAWholeSecondKeepsTheSecond) {
  // One unit of the fraction is about 5.4e-20 s, so all three steps are below the resolution. In
  // doubles 1.0 - 1e-20 rounds to 1.0, so borrowing a second and then dropping the fraction would
  // give 9; the tight limit on the difference catches that.
  for (double dt : {-1e-20, -1e-30, -5e-324}) {
    timestamp t0, t;
    TS_Nanosec(&t0, 10, 0);
    t = t0;
    TS_Add(&t, dt);
    EXPECT_LT(std::fabs(TS_Diff(&t, &t0)), 1e-15) << dt;
  }
  // The same from a fraction of one nanosecond moved back a hair more.
  timestamp t0, t;
  // One nanosecond minus 1.000000001 ns lands 1e-18 s below the whole second. The text rounds this
  // to 10.000000000, so TS_Diff is also checked to confirm the size of the move.
  TS_Nanosec(&t0, 10, 1);
  t = t0;
  TS_Add(&t, -1.000000001e-9);
  EXPECT_EQ(text(t), "10.000000000");
  EXPECT_NEAR(TS_Diff(&t, &t0), -1e-9, 1e-15);
}

TEST(Timestamp, AddThereAndBack) {
  for (double d : {1.999, 1e-9, 0.1, 12345.678901, -0.999}) {
    timestamp t0, t;
    TS_Nanosec(&t0, 1000, 250000000);
    t = t0;
    TS_Add(&t, d);
    TS_Add(&t, -d);
    // Half a nanosecond is allowed because each TS_Add may round; that still rules out losing a
    // whole nanosecond or a second.
    EXPECT_LE(std::fabs(TS_Diff(&t, &t0)), 5e-10) << d;
  }
}

TEST(Timestamp, DiffIsAntisymmetric) {
  const timestamp ts[] = {raw(0, 0), raw(5, 1ull << 63), raw(6, 0), raw(1700000000, 12345),
                          raw(5, UINT64_MAX)};
  // Exact equality is intended: swapping the arguments may change only the sign, also when the two
  // fractions force a borrow, as in 6.0 - 5.5 = 0.5.
  for (const timestamp& a : ts) {
    EXPECT_EQ(TS_Diff(&a, &a), 0.0);
    for (const timestamp& b : ts) EXPECT_EQ(TS_Diff(&a, &b), -TS_Diff(&b, &a));
  }
  timestamp later = raw(6, 0), earlier = raw(5, 1ull << 63);
  EXPECT_EQ(TS_Diff(&later, &earlier), 0.5);
}

TEST(TimestampDeathTest, Preconditions) {
  // The value-initialised record has a zero tag, which is not TIMESTAMP_MAGIC.
  timestamp ts = raw(1, 0), untagged{};
  EXPECT_DEATH(TS_Nanosec(&ts, 0, 1000000000), HasSubstr("nsec < 1000000000"));
  EXPECT_DEATH(TS_Nanosec(&ts, 0, -1), HasSubstr("nsec >= 0"));
  EXPECT_DEATH(TS_Nanosec(&ts, -1, 0), HasSubstr("sec >= 0"));
  EXPECT_DEATH(TS_Double(&ts, -0.5), HasSubstr("d >= 0.0"));
  // NaN fails here because each comparison with it is false, so the condition has to be written as
  // d >= 0.0 and not as the negation of d < 0.0.
  EXPECT_DEATH(TS_Double(&ts, std::nan("")), HasSubstr("d >= 0.0"));
  EXPECT_DEATH(TS_Add(nullptr, 1.0), HasSubstr("(ts) != nullptr"));
  EXPECT_DEATH(TS_Add(&untagged, 1.0), HasSubstr("TIMESTAMP_MAGIC"));
  EXPECT_DEATH(TS_Diff(nullptr, nullptr), HasSubstr("(t1) != nullptr"));
  EXPECT_DEATH(TS_Diff(&untagged, &ts), HasSubstr("(t1)->magic"));
  EXPECT_DEATH(TS_Diff(&ts, &untagged), HasSubstr("(t2)->magic"));
  // The null buffer shows that the tag is checked before the buffer is looked at.
  EXPECT_DEATH(TS_Format(nullptr, 0, &untagged), HasSubstr("(ts)->magic"));
  char buf[11];  // one short of "1.000000000" and its end
  EXPECT_DEATH(TS_Format(buf, sizeof buf, &ts), HasSubstr("Condition"));
}

TEST(TimebaseDeathTest, DefaultHooksNameTheMissingHook) {
  timestamp ts;
  // Each default is put back inside the death statement, so it takes effect in the child alone and
  // the parent keeps whichever hooks it had.
  EXPECT_DEATH((TB_Now = default_now, TB_Now(&ts)), HasSubstr("No TB_Now"));
  EXPECT_DEATH((TB_Sleep = default_sleep, TB_Sleep(1.0)), HasSubstr("No TB_Sleep"));
  EXPECT_DEATH((TB_Step = default_step, TB_Step(nullptr, 1.0)), HasSubstr("No TB_Step"));
  EXPECT_DEATH((TB_Adjust = default_adjust, TB_Adjust(nullptr, 1.0, 2.0, 0.0)),
               HasSubstr("No TB_Adjust"));
}

TEST(Timebase, GenerationCountsStepsFrom41) {
  // The start value is compared exactly, so no earlier test in the same process may have stepped
  // the clock. The two steps below bring it to 43, while the adjustment between them does not
  // count.
  EXPECT_EQ(TB_generation, 41);
  testing::install_fake_clock();
  TB_Step(nullptr, 0.5);
  TB_Adjust(nullptr, 0.1, 10.0, 0.0);
  TB_Step(nullptr, -0.25);
  EXPECT_EQ(TB_generation, 43);
  EXPECT_EQ(fake_clock.steps, (std::vector<double>{0.5, -0.25}));
}

TEST(Timebase, SleepUntil) {
  struct row {
    double until;
    int sleep_result;
    int expected;
    std::vector<double> sleeps;
  };
  // The first two rows set a sleep result of 1 but expect 0, which can only hold if the sleep hook
  // is not called. The others expect the difference from 1000, such as 2.5 for 1002.5.
  const row rows[] = {
      {999.0, 1, 0, {}},         // past: no sleep, whatever the sleep would say
      {1000.0, 1, 0, {}},        // equal to now
      {1002.5, 0, 0, {2.5}},
      {1002.5, 1, 1, {2.5}},     // a refused sleep is passed on
      {1000.25, 7, 7, {0.25}},   // so is any other value
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.until);
    // Reinstalled for each row, since the clock and its list of sleeps must start anew for the
    // comparison below.
    testing::install_fake_clock(1000.0);
    fake_clock.sleep_result = r.sleep_result;
    timestamp t;
    TS_Double(&t, r.until);
    EXPECT_EQ(TS_SleepUntil(&t), r.expected);
    EXPECT_EQ(fake_clock.sleeps, r.sleeps);
  }
}

// The self-test writes on the debug channel, standard output; the child sends
// that to a file read afterwards.
std::vector<std::string> run_self_test(double start, const char* death_text) {
  const std::string path = testing::temp_path("runtest.txt");
  // Removes output left by an earlier run, which could otherwise be read as this run's if the
  // child died before opening the file.
  std::remove(path.c_str());
  auto body = [&] {
    if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
    EnableDebug();
    testing::install_fake_clock(start);
    TS_RunTest(nullptr);
  };
  if (death_text == nullptr) {
    // std::exit flushes the redirected stdout, so the file is complete when the parent reads it.
    // The Eq("") matcher also requires an empty standard error.
    EXPECT_EXIT((body(), std::exit(0)), ::testing::ExitedWithCode(0), ::testing::Eq(""));
  } else {
    EXPECT_DEATH(body(), HasSubstr(death_text));
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TimestampDeathTest, SelfTestPassesWithFifteenLines) {
  const char* const expected[] = {
      "1000.000000000 +  0.000000001 = 1000.000000001",
      "1000.000000000 +  0.000000010 = 1000.000000010",
      "1000.000000000 +  0.000001000 = 1000.000001000",
      "1000.000000000 +  0.001000000 = 1000.001000000",
      "1000.000000000 +  0.100000000 = 1000.100000000",
      "1000.000000000 +  0.999000000 = 1000.999000000",
      "1000.000000000 +  1.001000000 = 1001.001000000",
      "1000.000000000 +  1.999000000 = 1001.999000000",
      "1000.000000000 + -2.000000000 = 998.000000000",
      "1000.000000000 + -1.999000000 = 998.001000000",
      "1000.000000000 + -1.000000000 = 999.000000000",
      "1000.000000000 + -0.999000000 = 999.001000000",
      "1000.000000000 + -0.001000000 = 999.999000000",
      "1000.000000000 + -0.000001000 = 999.999999000",
      "1000.000000000 + -0.000000001 = 999.999999999",
  };
  auto lines = run_self_test(1000.0, nullptr);
  ASSERT_EQ(lines.size(), 16u);
  for (int i = 0; i < 15; i++) {
    const std::string prefix = expected[i];
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0);
    // Then the residual error as "%8.1e", and the verdict.
    std::string rest = lines[i].substr(prefix.size());
    // A blank, eight characters of number and " OK" make twelve; the offsets 1 and 9 below depend
    // on that layout.
    ASSERT_EQ(rest.size(), 12u);
    EXPECT_EQ(rest.substr(9), " OK");
    EXPECT_LE(std::fabs(std::strtod(rest.substr(1, 8).c_str(), nullptr)), 5e-10);
  }
  EXPECT_EQ(lines[15], "TS_RunTest: 0 failures");
}

// At 2^60 seconds a double cannot hold a second more or less, so the cases
// that cross a whole second fail; the summary is written before the end.
TEST(TimestampDeathTest, SelfTestFailuresAreFatalAfterTheSummary) {
  // Neighbouring doubles at 2^60 are 256 apart, so adding 1.001 to such a value changes nothing.
  auto lines = run_self_test(std::ldexp(1.0, 60), "failures == 0");
  ASSERT_EQ(lines.size(), 16u);
  int errs = 0;
  for (int i = 0; i < 15; i++) {
    const std::string& line = lines[i];
    if (line.size() > 4 && line.substr(line.size() - 4) == " ERR") errs++;
  }
  // The exact number of failures is left open, but the summary must agree with the ERR lines
  // counted above.
  EXPECT_GT(errs, 0);
  EXPECT_EQ(lines[15], "TS_RunTest: " + std::to_string(errs) + " failures");
}

}  // namespace
}  // namespace veltor
