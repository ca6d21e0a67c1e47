// The range of the system clock and the battery clock: a step or a save that
// would leave it ends the run with the time that was refused, so that the
// clock never wraps to a time nobody gave it.
#include "time/clock_range.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "diag/ocx_stdio.h"

namespace veltor {
namespace {

constexpr std::int64_t CLOCK_SECONDS = std::int64_t{1} << 32;
constexpr std::int64_t DAY = 86400;
// 2106-02-07 06:28:16 UTC, where the seconds since 1970 outgrow 32 bits.
// An NTP time of the years 1970 to 1977, as a server whose clock fell back
// to 1970 sends, reads as this or later: a clock that reads before it takes
// such a time as the one before 1978 that it also stands for, not as a time
// at most eight years before the clock runs out of seconds.
constexpr std::int64_t UNIX_32_BIT_END = CLOCK_SECONDS - aros::EPOCH_1978_UNIX;

bool holds(std::int64_t seconds) { return seconds >= 0 && seconds < CLOCK_SECONDS; }

// The time a step by offset from now aims at, in whole UTC seconds.
std::int64_t step_target(const aros::timeval& now, double offset) {
  double micro = static_cast<double>(now.tv_micro) * 1e-6;
  auto target = static_cast<std::int64_t>(std::floor(now.tv_secs + micro + offset));
  if (target >= UNIX_32_BIT_END && now.tv_secs < UNIX_32_BIT_END) target -= CLOCK_SECONDS;
  return target;
}

// The UTC seconds of a reading taken modulo 2^32, from the local seconds the
// clock itself holds.
std::int64_t utc_seconds(const aros::timeval& now, std::int32_t zone) {
  auto local = static_cast<aros::ULONG>(now.tv_secs + static_cast<aros::ULONG>(zone));
  return static_cast<std::int64_t>(local) - zone;
}

// Days since 1978-01-01 as a date of the Gregorian calendar (any sign).
void civil_date(std::int64_t days, std::int64_t* year, int* month, int* day) {
  std::int64_t z = days + 2922 + 719468;  // days since 0000-03-01
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

void Time_Format_Date(char* buf, std::size_t len, std::int64_t seconds) {
  std::int64_t days = seconds >= 0 ? seconds / DAY : -((-seconds + DAY - 1) / DAY);
  std::int64_t rest = seconds - days * DAY;
  std::int64_t year;
  int month, day;
  civil_date(days, &year, &month, &day);
  std::snprintf(buf, len, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(year), month,
                day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
}

void Time_Refuse_Step(const aros::timeval& now, double offset, std::int32_t zone) {
  std::int64_t target = step_target(now, offset);
  if (holds(target) && holds(target + zone)) return;
  char utc[32], local[48] = "";
  Time_Format_Date(utc, sizeof utc, target);
  if (holds(target)) {  // only the zone's local time is out of range
    std::snprintf(local, sizeof local, " (");
    Time_Format_Date(local + 2, sizeof local - 2, target + zone);
    std::snprintf(local + std::strlen(local), sizeof local - std::strlen(local), " local time)");
  }
  Fail(nullptr, 0,
       "Could not set the system clock: the server's time %s UTC%s is outside what it can hold",
       utc, local);
}

void Time_Refuse_Save(const aros::timeval& now, std::int32_t zone) {
  std::int64_t utc = utc_seconds(now, zone);
  if (holds(utc)) return;
  char date[48];
  Time_Format_Date(date, sizeof date, utc);
  Fail(nullptr, 0, "Could not save time to hardware clock: %s UTC is outside what it can hold", date);
}

}  // namespace veltor
