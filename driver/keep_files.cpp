// The kept rate and the status of a run without SYNC. The hooks this module
// wraps tell it everything it shows: the PLL hook every combined offset (and
// the combiner which server's reply made it), and TB_Sleep every wait
// between polls, when it writes. The clock is stepped only by the loop, on
// an offset: the time of that reply is taken after it.
#include "driver/keep_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aros/dos.h"
#include "diag/check.h"
#include "diag/ocx_stdio.h"
#include "discipline/combine_delta.h"
#include "discipline/pll_keep.h"
#include "discipline/pll_std.h"
#include "driver/mem.h"
#include "time/clock_range.h"
#include "time/time_stuff.h"

namespace veltor {
namespace {

constexpr std::uint32_t KEEP_FILES_MAGIC = 0x6b656570;
constexpr double KEPT_RATE_EVERY = 3600;  // seconds between writes of the rate
constexpr int NAME_MAX_LEN = 64;
constexpr char KEPT_RATE_NEW[] = "ENVARC:veltor/drift.new";
constexpr int TEXT_MAX = 256;

struct keep_files {
  std::uint32_t magic;
  combine_delta* cd;
  pll_f* pll;
  tb_sleep_f* sleep;
  timestamp started;     // the run's start
  timestamp last_reply;
  timestamp rate_written;
  bool replied, rate_kept, status_failed, ending;
  double offset;  // the last combined offset
  const cd_source* source;  // the source of the last reply
};

keep_files* kf;

// The record, checked: the one way the hooks reach it.
void check_record() { CHECK_OBJ(kf, KEEP_FILES_MAGIC); }

double seconds_since(const timestamp* then) {
  timestamp now;
  TB_Now(&now);
  return TS_Diff(&now, then);
}

// The rate the clock runs at, ppm (0 shown without a sign).
double rate_ppm() { return PLL_Keep_Rate() * 1e6 + 0.0; }

// A machine without the assign keeps no such file, and says nothing of it.
bool unsaid(aros::LONG fault) { return fault == aros::ERROR_DEVICE_NOT_MOUNTED; }

const char* fault_text(aros::LONG fault, char* buffer, int size) {
  aros::Fault(fault, nullptr, buffer, size);
  return buffer;
}

bool take_place(const char* folder) {
  aros::BPTR lock = aros::CreateDir(folder);
  if (lock == 0) return aros::IoErr() == aros::ERROR_OBJECT_EXISTS;
  aros::UnLock(lock);
  return true;
}

bool write_new(const char* name, const char* text, int length) {
  aros::BPTR file = aros::Open(name, aros::MODE_NEWFILE);
  if (file == 0) return false;
  bool whole = aros::Write(file, text, length) == length;
  aros::LONG fault = aros::IoErr();
  if (!aros::Close(file) || !whole) {
    if (!whole) aros::SetIoErr(fault);
    return false;
  }
  return true;
}

// --- The kept rate --------------------------------------------------------------

// The rate a former run kept; false without one. The rate's file is missing
// only between the deletion and the renaming of a write, when the new file
// is whole. A file of the rate is a few dozen bytes: one Read takes it.
bool read_kept_rate(double* ppm) {
  const char* const names[] = {KEPT_RATE_FILE, KEPT_RATE_NEW};
  char text[TEXT_MAX], why[80];
  for (const char* name : names) {
    aros::BPTR file = aros::Open(name, aros::MODE_OLDFILE);
    aros::LONG n = file != 0 ? aros::Read(file, text, sizeof text - 1) : -1;
    aros::LONG fault = aros::IoErr();  // Open's or Read's
    if (file != 0) aros::Close(file);
    if (file == 0 && fault == aros::ERROR_OBJECT_NOT_FOUND) continue;
    if (n < 0 && unsaid(fault)) return false;
    if (n >= 0) text[n] = '\0';
    const char* bad = n < 0 ? fault_text(fault, why, sizeof why) : Keep_Files_Parse(text, ppm);
    if (bad == nullptr) return true;
    Put(nullptr, OCX_DEBUG, "Passed over %s: %s\n", name, bad);
    return false;
  }
  return false;
}

void write_kept_rate() {
  timestamp now;
  TB_Now(&now);
  char date[32], text[TEXT_MAX], why[80];
  Time_Format_Date(date, sizeof date, static_cast<std::int64_t>(now.sec));
  int n = std::snprintf(text, sizeof text, "%.3f\nwritten %s UTC\n", rate_ppm(), date);
  kf->rate_written = now;
  kf->rate_kept = true;
  if (Keep_Files_Write(KEPT_RATE_FOLDER, KEPT_RATE_FILE, text, n)) return;
  aros::LONG fault = aros::IoErr();
  if (!unsaid(fault))
    Put(nullptr, OCX_DEBUG, "Could not write %s: %s\n", KEPT_RATE_FILE,
        fault_text(fault, why, sizeof why));
}

bool kept_rate_due() {
  if (!PLL_Keep_Settled()) return false;
  return !kf->rate_kept || std::fabs(seconds_since(&kf->rate_written)) >= KEPT_RATE_EVERY;
}

// --- The status -----------------------------------------------------------------

// The state: stopped at the end; keeping once the loop took its start-up
// decision, starting before; either way, without a usable reply for as long
// as the combiner keeps one, the time of the last (or of the start).
const char* state_of(char* text, int size, bool stopped) {
  if (stopped) return "stopped";
  const timestamp* since = kf->replied ? &kf->last_reply : &kf->started;
  if (!(seconds_since(since) > param_pll_keep_sample_age))
    return PLL_Synchronized() ? "keeping" : "starting";
  char date[32];
  Time_Format_Date(date, sizeof date, static_cast<std::int64_t>(since->sec));
  std::snprintf(text, size, "no usable reply since %s UTC", date);
  return text;
}

int format_status(char* text, int size, bool stopped) {
  char state[64], replied[TEXT_MAX];
  const char* reply = "offset none\nserver none\nlast_reply none\n";
  if (kf->replied) {
    std::snprintf(replied, sizeof replied, "offset %+.6f s\nserver %s %s\nlast_reply %.0f s ago\n",
                  kf->offset, kf->source->basis.name1, kf->source->basis.name2,
                  seconds_since(&kf->last_reply));
    reply = replied;
  }
  int n = std::snprintf(text, size, "state %s\nrate %.3f ppm\n%sanswered %d of %d\n",
                        state_of(state, sizeof state, stopped), rate_ppm(), reply,
                        CD_Answered(kf->cd), CD_Servers(kf->cd));
  return n < size ? n : size - 1;
}

// A failure is told once, and again only after a write that worked.
void write_status(bool stopped) {
  char text[TEXT_MAX * 2], why[80];
  int n = format_status(text, sizeof text, stopped);
  if (Keep_Files_Write(STATUS_FOLDER, STATUS_FILE, text, n)) {
    kf->status_failed = false;
    return;
  }
  aros::LONG fault = aros::IoErr();
  if (kf->status_failed || unsaid(fault)) return;
  kf->status_failed = true;
  Put(nullptr, OCX_DEBUG, "Could not write %s: %s\n", STATUS_FILE,
      fault_text(fault, why, sizeof why));
}

// --- The hooks ------------------------------------------------------------------

void noting_pll(ocx* o, double offset, double weight) {
  check_record();
  kf->offset = offset;
  kf->source = CD_Latest(kf->cd);
  kf->replied = kf->source != nullptr;
  kf->pll(o, offset, weight);
  TB_Now(&kf->last_reply);
}

int writing_sleep(double duration) {
  check_record();
  write_status(false);
  if (kept_rate_due()) write_kept_rate();
  return kf->sleep(duration);
}

}  // namespace

const char* Keep_Files_Parse(const char* text, double* ppm) {
  if (*text == '\0') return "empty";
  const char* line_end = std::strchr(text, '\n');
  if (line_end == nullptr) return "no whole first line";
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end > line_end || end == text || std::isnan(value)) return "not a number";
  if (end < line_end && !(*end == '\r' && end + 1 == line_end)) return "not a number";
  if (!(std::fabs(value) <= TB_RATE_LIMIT * 1e6)) return "beyond 1000 ppm";
  *ppm = value;
  return nullptr;
}

bool Keep_Files_Write(const char* folder, const char* file, const char* text, int length) {
  char fresh[NAME_MAX_LEN];
  std::snprintf(fresh, sizeof fresh, "%s.new", file);
  if (!take_place(folder) || !write_new(fresh, text, length)) return false;
  // dos's Rename replaces nothing: the old file goes first.
  if (!aros::DeleteFile(file) && aros::IoErr() != aros::ERROR_OBJECT_NOT_FOUND) return false;
  return aros::Rename(fresh, file) != 0;
}

void Keep_Files(combine_delta* cd) {
  CHECK(kf == nullptr);
  ALLOC_RECORD(kf, KEEP_FILES_MAGIC);
  kf->cd = cd;
  TB_Now(&kf->started);
  kf->last_reply = kf->rate_written = kf->started;
  double ppm;
  if (read_kept_rate(&ppm)) {
    PLL_Keep_Seed_Rate(ppm * 1e-6);
    Put(nullptr, OCX_DEBUG, "Starting at the kept rate of %.3f ppm\n", ppm);
  }
  kf->pll = PLL;
  PLL = noting_pll;
  kf->sleep = TB_Sleep;
  TB_Sleep = writing_sleep;
}

void Keep_Files_End() {
  if (kf == nullptr || kf->ending) return;  // an exit on the way here ends here
  check_record();
  kf->ending = true;
  if (PLL_Keep_Settled()) write_kept_rate();
  write_status(true);
  PLL = kf->pll;
  TB_Sleep = kf->sleep;
  FREE_RECORD(kf);
}

}  // namespace veltor
