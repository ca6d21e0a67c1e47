// Timestamps: 64-bit seconds and a 64-bit binary fraction, with conversions
// through doubles; and the timebase hooks with their fatal defaults.
#include "time/time_stuff.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "aros/rounded.h"
#include "diag/check.h"
#include "driver/mem.h"

namespace veltor {

using aros::rounded;

namespace {

// The nearest double, as x86-64 converts: x87 would hold all 64 bits.
double as_double(std::uint64_t n) { return rounded(static_cast<double>(n)); }

// 2^64 / 10^9 rounded up, and half of it rounded up: with this pair a fraction
// made from whole nanoseconds formats back to exactly those nanoseconds.
constexpr std::uint64_t FRAC_PER_NS = 18446744074ull;
constexpr std::uint64_t HALF_FRAC_PER_NS = 9223372037ull;

// The storage convention: clear and tag the caller's record, or take a new one
// from tracked memory.
timestamp* ts_fixstorage(timestamp* storage) {
  if (storage == nullptr) {
    ALLOC_RECORD(storage, TIMESTAMP_MAGIC);
  } else {
    std::memset(storage, 0, sizeof *storage);
    storage->magic = TIMESTAMP_MAGIC;
  }
  return storage;
}

int ts_onetest(ocx* o, const timestamp* t0, double d) {
  char buf0[40], buf1[40];
  TS_Format(buf0, sizeof buf0, t0);
  timestamp t = *t0;
  TS_Add(&t, d);
  Put(o, OCX_DEBUG, "%s + %12.9f = ", buf0, d);
  TS_Format(buf1, sizeof buf1, &t);
  double e = TS_Diff(&t, t0) - d;
  Put(o, OCX_DEBUG, "%s %8.1e", buf1, e);
  if (std::fabs(e) > 5e-10) {
    Put(o, OCX_DEBUG, " ERR\n");
    return 1;
  }
  Put(o, OCX_DEBUG, " OK\n");
  return 0;
}

timestamp* tb_Now(timestamp*) { INTERNAL_ERROR("No TB_Now"); }
int tb_Sleep(double) { INTERNAL_ERROR("No TB_Sleep"); }
void tb_Step(ocx*, double) { INTERNAL_ERROR("No TB_Step"); }
void tb_Adjust(ocx*, double, double, double) { INTERNAL_ERROR("No TB_Adjust"); }

}  // namespace

tb_now_f* TB_Now = tb_Now;
tb_sleep_f* TB_Sleep = tb_Sleep;
tb_step_f* TB_Step = tb_Step;
tb_adjust_f* TB_Adjust = tb_Adjust;
std::int32_t TB_generation = 41;

timestamp* TS_Nanosec(timestamp* storage, std::int64_t sec, std::int64_t nsec) {
  storage = ts_fixstorage(storage);
  CHECK(sec >= 0);
  CHECK(nsec >= 0);
  CHECK(nsec < 1000000000);
  storage->sec = static_cast<std::uint64_t>(sec);
  storage->fraction = static_cast<std::uint64_t>(nsec) * FRAC_PER_NS;
  return storage;
}

timestamp* TS_Double(timestamp* storage, double d) {
  CHECK(d >= 0.0);  // false for a NaN too
  storage = ts_fixstorage(storage);
  double whole = std::floor(d);
  storage->sec = static_cast<std::uint64_t>(whole);
  storage->fraction = static_cast<std::uint64_t>((d - whole) * TWO_POW_64);
  return storage;
}

void TS_Add(timestamp* ts, double dt) {
  CHECK_OBJ(ts, TIMESTAMP_MAGIC);
  double x = rounded(dt + as_double(ts->fraction) * TWO_POW_M64);
  double w = std::floor(x);
  double frac = rounded(x - w) * TWO_POW_64;
  // An x just below a whole second (-1e-20, say) makes x - w round to 1.0:
  // that is the whole second itself, not a fraction that would not fit.
  if (frac >= TWO_POW_64) {
    w += 1.0;
    frac = 0.0;
  }
  ts->sec = static_cast<std::uint64_t>(static_cast<double>(ts->sec) + w);
  ts->fraction = static_cast<std::uint64_t>(frac);
}

double TS_Diff(const timestamp* t1, const timestamp* t2) {
  CHECK_OBJ(t1, TIMESTAMP_MAGIC);
  CHECK_OBJ(t2, TIMESTAMP_MAGIC);
  double frac = rounded(as_double(t1->fraction) - as_double(t2->fraction)) * TWO_POW_M64;
  return rounded(frac + (as_double(t1->sec) - as_double(t2->sec)));
}

// A fraction within half a nanosecond of the next second rounds up to it: the
// carry goes into the seconds, so the text is always a valid time.
int TS_Format(char* buf, std::size_t len, const timestamp* ts) {
  CHECK_OBJ(ts, TIMESTAMP_MAGIC);
  // Computed so that the addition cannot wrap: the quotient of each part.
  std::uint64_t nsec = ts->fraction / FRAC_PER_NS +
                       (ts->fraction % FRAC_PER_NS + HALF_FRAC_PER_NS) / FRAC_PER_NS;
  std::uint64_t sec = ts->sec;
  if (nsec >= 1000000000ull) {
    nsec -= 1000000000ull;
    sec++;
  }
  int n = std::snprintf(buf, len, "%llu.%09llu", static_cast<unsigned long long>(sec),
                        static_cast<unsigned long long>(nsec));
  CHECK(n >= 0 && static_cast<std::size_t>(n) < len);
  return n;
}

void TS_RunTest(ocx* o) {
  static const double offsets[] = {1e-9,  1e-8, 1e-6,   1e-3,   0.1,   0.999, 1.001, 1.999,
                                   -2.0, -1.999, -1.0, -0.999, -1e-3, -1e-6, -1e-9};
  timestamp t0;
  TB_Now(&t0);
  int failures = 0;
  for (double d : offsets) failures += ts_onetest(o, &t0, d);
  Put(o, OCX_DEBUG, "TS_RunTest: %d failures\n", failures);
  CHECK(failures == 0);
}

double TB_SlewSeconds(double offset, double duration) {
  double seconds = std::floor(duration);
  return offset > 0.0 && seconds == 0.0 ? 1.0 : seconds;
}

int TS_SleepUntil(const timestamp* t) {
  timestamp now;
  TB_Now(&now);
  double dt = TS_Diff(t, &now);
  if (dt <= 0.0) return 0;
  return TB_Sleep(dt);
}

}  // namespace veltor
