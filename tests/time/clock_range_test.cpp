// The range of the system clock and the battery clock: dates before and after
// 1978 as text, the steps and saves they can hold, and those refused with the
// time that was refused.
#include "time/clock_range.h"

#include <gtest/gtest.h>

#include <string>

namespace veltor {
namespace {

// The first second past a 32-bit count from 1978; the last one the clock holds is END - 1.
constexpr std::int64_t END = std::int64_t{1} << 32;  // 2114-02-07 06:28:16
constexpr std::int64_t NOW = 1500000000;            // 2025-07-14 02:40:00
// 252460800 is the 2922 days from 1970 to 1978 in seconds, which makes this 4042506496.
constexpr std::int64_t UNIX_32_BIT_END = END - 252460800;  // 2106-02-07 06:28:16

aros::timeval reading(std::int64_t utc_seconds, std::int64_t micro = 0) {
  return aros::timeval{static_cast<aros::ULONG>(utc_seconds), static_cast<aros::ULONG>(micro)};
}

std::string date(std::int64_t seconds) {
  char text[48];
  Time_Format_Date(text, sizeof text, seconds);
  return text;
}

// Seconds are signed and 64 bits wide here: -1 is the last second of 1977, and END + 4 must not
// wrap round to 1978.
TEST(ClockRange, DatesOnBothSidesOfTheEpoch) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1978-01-01 00:00:00"},
      {-1, "1977-12-31 23:59:59"},
      {-252460800 - 86400, "1969-12-31 00:00:00"},
      {699408000, "2000-03-01 00:00:00"},
      {1456747200, "2024-02-29 12:00:00"},
      {UNIX_32_BIT_END, "2106-02-07 06:28:16"},
      {END - 1, "2114-02-07 06:28:15"},
      {END + 4, "2114-02-07 06:28:20"},
  };
  for (const auto& c : cases) EXPECT_EQ(date(c.seconds), c.text) << c.seconds;
}

struct held_case {
  const char* what;
  aros::timeval now;
  double offset;
  std::int32_t zone;
};

TEST(ClockRange, StepsWithinBothClocksGoAhead) {
  // The sums sit close to the limits: 1500000000 + 2500000000 is 4000000000, just under
  // UNIX_32_BIT_END; END - 10 + 9.5 falls within the last second, END - 1.
  const held_case cases[] = {
      {"a second", reading(NOW), 1.0, 0},
      {"79 years ahead, before 2106", reading(NOW), 2500000000.0, 0},
      {"126 years back", reading(4000000000), -3900000000.25, 0},
      {"to 1978-01-01 00:00:00", reading(NOW, 500000), -1500000000.5, 0},
      {"to the last second, from past 2106", reading(END - 10), 9.5, 0},
      {"east of Greenwich, just after 1978 UTC", reading(NOW), -1500000000.0 + 1.0, 3600},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Coming back is the whole check: a refusal would exit and take the test program with it.
    Time_Refuse_Step(c.now, c.offset, c.zone);  // returns
  }
  Time_Refuse_Save(reading(0), 0);
  Time_Refuse_Save(reading(END - 1), 0);
  Time_Refuse_Save(reading(END - 1 - 3600), 3600);  // the clock's last second, an hour east
}

// The time is part of a regular expression, so parentheses in it are escaped.
struct refused_case {
  const char* what;
  aros::timeval now;
  double offset;
  std::int32_t zone;
  const char* time;
};

TEST(ClockRangeDeathTest, StepsBeyondEitherClockEndTheRunWithTheServersTime) {
  // The first case lands on 4294967293, which is END - 3 and is reported as -3, 23:59:57. Past
  // 2106 there is no such turn: END - 6 + 10 stays END + 4, in 2114. In the last case 1800 s UTC
  // is within range, but an hour west makes it -1800 local.
  const refused_case cases[] = {
      // The wire's 1977 reads as 2114; from a clock before 2106 it is 1977.
      {"3 s before 1978", reading(NOW), 4294967293.0 - NOW, 0, "1977-12-31 23:59:57 UTC"},
      {"a server fallen back to 1970", reading(NOW), UNIX_32_BIT_END - NOW, 0,
       "1970-01-01 00:00:00 UTC"},
      {"half a second before 1978", reading(NOW), -NOW - 0.5, 0, "1977-12-31 23:59:59 UTC"},
      {"past the last second", reading(END - 6), 10.0, 0, "2114-02-07 06:28:20 UTC"},
      {"the zone's local time before 1978", reading(NOW), 1800.0 - NOW, -3600,
       "1978-01-01 00:30:00 UTC \\(1977-12-31 23:30:00 local time\\)"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each refusal exits in a child process, so the loop reaches the next case.
    EXPECT_EXIT(Time_Refuse_Step(c.now, c.offset, c.zone), ::testing::ExitedWithCode(1),
                std::string("^Failure: Could not set the system clock: the server's time ") +
                    c.time + " is outside what it can hold\n$");
  }
}

// 1000 - 3600 is -2600, which the unsigned seconds hold as END - 2600. Adding the zone gives 1000
// again, a local time the clock can hold, so it is the UTC time that is refused.
TEST(ClockRangeDeathTest, SaveOfAUtcTimeBefore1978EndsTheRun) {
  // The clock holds local 00:16:40 of 1978-01-01, an hour east of Greenwich.
  EXPECT_EXIT(Time_Refuse_Save(reading(1000 - 3600), 3600), ::testing::ExitedWithCode(1),
              "^Failure: Could not save time to hardware clock: 1977-12-31 23:16:40 UTC is "
              "outside what it can hold\n$");
}

}  // namespace
}  // namespace veltor
