// The delta combiner. Every source's latest sample is read as a triangular
// density over [lo, hi] peaking at mid and scaled by the source's trust; the
// densities of all current sources are summed, and the candidate offset (a lo,
// mid or hi of some current source) where the sum is highest goes to the PLL
// with that sum as its weight.
#include "discipline/combine_delta.h"

#include <cmath>
#include <cstring>

#include "aros/rounded.h"
#include "diag/check.h"
#include "discipline/pll_keep.h"
#include "discipline/pll_std.h"
#include "driver/mem.h"
#include "time/time_stuff.h"

namespace veltor {

using aros::rounded;

namespace {

constexpr double SCORE_FLOOR = 0.001;  // every candidate's score starts here
constexpr double START_SCORE = 1.0;    // a candidate must beat this to be taken
constexpr double WIDTH_AVERAGE = 256;  // samples a source's widths are averaged over
constexpr double WIDTH_JUDGED = 128;   // and how many tell the spread of a path
constexpr double SKEWED = 1.0;         // their skewness beyond: a path of queues
constexpr double EVEN = 0.3;           // below: delays that spread evenly again
constexpr double BEYOND_LEAST = 0.1;   // on such a path a sample counts this share of the
                                       // mean width beyond the least on top of its own

// Only sources that delivered since the last step of the clock take part;
// in a run that keeps the clock, only those that delivered lately, since
// the corrections made since leave an old sample behind.
timestamp cd_now;

bool cd_current(const cd_source* s) {
  if (s->generation != TB_generation) return false;
  return !PLL_Keeping() || TS_Diff(&cd_now, &s->when) <= param_pll_keep_sample_age;
}

cd_source* cd_next(const cd_source* s) {
  return tailq_next<cd_source, &cd_source::list>(s);
}

// The source's density at x, for x inside its non-empty interval. The peak
// height 2*trust/(hi-lo) is scaled by how far up its side x stands, so that
// no product of two small widths can underflow to zero and turn into 0/0.
// When mid equals hi there is no falling side: the density at hi is the limit
// of the rising side, the peak itself.
double cd_density(const cd_source* s, double x) {
  double rise;
  if (x < s->mid || s->mid == s->hi)
    rise = (x - s->lo) / (s->mid - s->lo);
  else
    rise = (s->hi - x) / (s->hi - s->mid);
  return 2.0 * s->trust * rise / (s->hi - s->lo);
}

// Scores the candidate x over all current sources and keeps it when it beats
// the best so far; on a tie the candidate tried first stays.
void cd_try_peak(const combine_delta* cd, double x, double* best_x, double* best_score) {
  double score = SCORE_FLOOR;
  for (const cd_source* s = cd->sources.first; s != nullptr; s = cd_next(s)) {
    if (!cd_current(s)) continue;
    if (!(s->lo <= x && x <= s->hi && s->lo < s->hi)) continue;
    score += cd_density(s, x);
    if (std::isnan(score)) Fail(nullptr, 0, "lo %.3e hi %.3e mid %.3e", s->lo, s->hi, s->mid);
  }
  // On x87 the sum may still sit in an 80-bit register while the best score
  // was rounded to a double when it was kept; rounding this one the same way
  // first keeps equal scores equal, so that the first candidate keeps a tie.
  score = rounded(score);
  if (score > *best_score) {
    *best_score = score;
    *best_x = x;
  }
}

// In a keeping run a sample stays in the vote while the loop corrects the
// clock, and each correction moves the clock's offset away from it: a
// source's interval is carried along by what the loop applied since, and by
// what the clock's own rate made of its offset in that time, so that samples
// of different ages agree. Left where they were, older samples held the
// offset where the clock had been, and many servers (twenty addresses of one
// name) made the loop chase its own past and let the rate wander.
void cd_carry(cd_source* s, double applied_now) {
  double moved = pll_keep_moved_since(s->applied, TS_Diff(&cd_now, &s->carried));
  s->lo = rounded(s->lo + moved);
  s->mid = rounded(s->mid + moved);
  s->hi = rounded(s->hi + moved);
  s->applied = applied_now;
  s->carried = cd_now;
}

// The weight a fresh sample is handed on with: its density at mid, 2 *
// trust / width. On a path of queues a sample's error is at most half the
// delay its packets met beyond the least, and mostly far less than the
// spread of all samples: there the width counted is the sample's beyond the
// least width seen, with a floor of BEYOND_LEAST of the mean width beyond
// it, so that the sharpest weighs about ten times as much as a typical one
// (a path 20 ms away with 5 ms queues on average each way, 20 runs of 8
// hours: RMS 0.47 ms became 0.35 ms).
// On a path whose delays spread evenly the width tells nothing of the
// error, and counts whole.
double cd_fresh_weight(const cd_source* s) {
  double whole = cd_density(s, s->mid);
  if (!s->skewed) return whole;
  double width = rounded(rounded(s->hi - s->lo - s->width_least) +
                         BEYOND_LEAST * rounded(s->width_mean - s->width_least));
  return width > 0 ? rounded(2.0 * s->trust / width) : whole;
}

// Finds the best offset, ends the delivery's "Combine" line with it, and
// hands it to the PLL. A keeping run hands the fresh sample's own offset
// instead when its interval holds the best: the keeping loop fits a line
// through what it is handed, and the best offset of samples it has mostly
// seen before would give it the same measurement again and again, where
// each sample that agrees with the vote is a measurement of its own, with
// its own weight.
void cd_find_peak(ocx* o, combine_delta* cd, const cd_source* fresh) {
  CHECK_OBJ(cd, COMBINE_DELTA_MAGIC);
  if (PLL_Keeping()) {
    TB_Now(&cd_now);
    double applied_now = pll_keep_applied_now();
    for (cd_source* s = cd->sources.first; s != nullptr; s = cd_next(s))
      if (cd_current(s)) cd_carry(s, applied_now);
  }
  double best_x = 0.0;
  double best_score = START_SCORE;
  for (const cd_source* s = cd->sources.first; s != nullptr; s = cd_next(s)) {
    CHECK_OBJ(s, CD_SOURCE_MAGIC);
    if (!cd_current(s)) continue;
    cd_try_peak(cd, s->lo, &best_x, &best_score);
    cd_try_peak(cd, s->mid, &best_x, &best_score);
    cd_try_peak(cd, s->hi, &best_x, &best_score);
  }
  if (PLL_Keeping() && fresh->lo <= best_x && best_x <= fresh->hi && fresh->lo < fresh->hi) {
    best_x = fresh->mid;
    best_score = rounded(SCORE_FLOOR + cd_fresh_weight(fresh));
  }
  Put(o, OCX_TRACE, " %.3e %.3e %.3e\n", best_x, best_score, std::log10(best_score));
  CHECK(PLL != nullptr);
  PLL(o, best_x, best_score);
}

// Whether a sample is blunter than its server's last one on a path whose
// delays are skewed: queues that now and then hold a packet long, as on the
// Internet, leave the narrow samples near the true offset and the wide ones
// off by up to half their extra delay, so that only the narrower of two
// is worth slewing by. Where delays spread evenly about their mean, a wide
// sample is no worse than a narrow one, and every sample counts.
// The skewness of WIDTH_JUDGED samples tells the two apart (normal paths:
// below 0.8 in 160 runs; 64 samples reached 1.29, and one such run was
// weighted as a queue and left 4 ms off), and a path stays skewed until it
// falls below EVEN (queues: 0.6 at the least).
bool cd_blunter_on_skewed_path(cd_source* s, double width) {
  bool blunter = s->generation == TB_generation && width > s->width;
  s->width = width;
  if (s->nwidth == 0 || width < s->width_least) s->width_least = width;
  if (s->nwidth == 0) s->width_mean = width;
  if (s->nwidth < WIDTH_AVERAGE) s->nwidth += 1;
  double d = rounded(width - s->width_mean);
  s->width_mean = rounded(s->width_mean + d / s->nwidth);
  double d2 = rounded(d * d);
  s->width_m2 = rounded(s->width_m2 + rounded(d2 - s->width_m2) / s->nwidth);
  s->width_m3 = rounded(s->width_m3 + rounded(rounded(d2 * d) - s->width_m3) / s->nwidth);
  if (!(s->nwidth >= WIDTH_JUDGED && s->width_m2 > 0)) return false;
  double skew = rounded(s->width_m3 / rounded(s->width_m2 * std::sqrt(s->width_m2)));
  if (skew > SKEWED) s->skewed = true;
  if (skew < EVEN) s->skewed = false;
  return blunter && s->skewed;
}

void cd_filter(ocx* o, cd_basis* cb, double trust, double lo, double mid, double hi) {
  CHECK_OBJ(cb, CD_BASIS_MAGIC);
  cd_source* s = cb->source;
  CHECK_OBJ(s, CD_SOURCE_MAGIC);
  CHECK_OBJ(s->cd, COMBINE_DELTA_MAGIC);
  CHECK(trust >= 0.0 && trust <= 1.0);  // false for a NaN too
  s->trust = trust;
  s->lo = lo;
  s->mid = mid;
  s->hi = hi;
  s->generation = TB_generation;
  if (PLL_Keeping()) {
    pll_keep_blunter(cd_blunter_on_skewed_path(s, hi - lo));
    TB_Now(&s->when);
    s->carried = s->when;
    s->applied = pll_keep_applied_now();
  }
  Put(o, OCX_TRACE, "Combine %s %s %.6f %.6f %.6f", cb->name1, cb->name2, lo, mid, hi);
  cd_find_peak(o, s->cd, s);
}

// A source that never took a sample still has the generation it was made with.
bool cd_answered(const cd_source* s) { return s->generation != 0; }

// Whether a source before s in the list is of s's address (and answered, when
// only those count).
bool cd_counted_before(const combine_delta* cd, const cd_source* s, bool answered_only) {
  for (const cd_source* t = cd->sources.first; t != s; t = cd_next(t)) {
    if ((!answered_only || cd_answered(t)) && std::strcmp(t->basis.name2, s->basis.name2) == 0)
      return true;
  }
  return false;
}

int cd_count_servers(const combine_delta* cd, bool answered_only) {
  CHECK_OBJ(cd, COMBINE_DELTA_MAGIC);
  int n = 0;
  for (const cd_source* s = cd->sources.first; s != nullptr; s = cd_next(s)) {
    CHECK_OBJ(s, CD_SOURCE_MAGIC);
    if (answered_only && !cd_answered(s)) continue;
    if (!cd_counted_before(cd, s, answered_only)) n++;
  }
  return n;
}

}  // namespace

combine_delta* CD_New() {
  combine_delta* cd;
  ALLOC_RECORD(cd, COMBINE_DELTA_MAGIC);
  cd->nsrc = 0;
  tailq_init(&cd->sources);
  return cd;
}

cd_basis* CD_AddSource(combine_delta* cd, const char* name1, const char* name2) {
  CHECK_OBJ(cd, COMBINE_DELTA_MAGIC);
  cd_source* s;
  ALLOC_RECORD(s, CD_SOURCE_MAGIC);
  s->cd = cd;
  s->trust = 0.0;
  s->lo = s->mid = s->hi = std::nan("");
  s->generation = 0;
  s->width = s->nwidth = s->width_mean = s->width_m2 = s->width_m3 = s->width_least = 0.0;
  s->skewed = false;
  s->basis.magic = CD_BASIS_MAGIC;
  s->basis.func = cd_filter;
  s->basis.source = s;
  s->basis.name1 = name1;
  s->basis.name2 = name2;
  tailq_insert_tail<cd_source, &cd_source::list>(&cd->sources, s);
  cd->nsrc++;
  return &s->basis;
}

void CD_RemoveSource(cd_basis* cb) {
  CHECK_OBJ(cb, CD_BASIS_MAGIC);
  cd_source* s = cb->source;
  CHECK_OBJ(s, CD_SOURCE_MAGIC);
  combine_delta* cd = s->cd;
  CHECK_OBJ(cd, COMBINE_DELTA_MAGIC);
  tailq_remove<cd_source, &cd_source::list>(&cd->sources, s);
  cd->nsrc--;
  s->basis.magic = 0;
  FREE_RECORD(s);
}

int CD_Servers(const combine_delta* cd) { return cd_count_servers(cd, false); }

int CD_Answered(const combine_delta* cd) { return cd_count_servers(cd, true); }

const cd_source* CD_Latest(const combine_delta* cd) {
  CHECK_OBJ(cd, COMBINE_DELTA_MAGIC);
  const cd_source* latest = nullptr;
  for (const cd_source* s = cd->sources.first; s != nullptr; s = cd_next(s)) {
    if (!cd_answered(s)) continue;
    if (latest == nullptr || TS_Diff(&s->when, &latest->when) > 0) latest = s;
  }
  return latest;
}

}  // namespace veltor
