// veltor-sim's driver. It follows the client's run sequence with the
// simulated timebase where the client installs the system clock, with
// simulated servers (added by address) where the client resolves names, and
// with the simulated network behind the socket library; the peer set, the
// exchange, the filter, the combiner and the PLL run unchanged. The run ends
// after the simulated time asked for, with a summary of how the clock fared.
//
// To follow the true error of the local clock, the driver wraps the sleep
// and step hooks: between two of those the error changes linearly, so the
// points taken there give its exact course, and a summary computed from them
// misses no excursion.
#include "driver/main_sim.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "aros/net_backend.h"
#include "aros/sim/sim_net.h"
#include "diag/ocx_stdio.h"
#include "diag/param.h"
#include "discipline/combine_delta.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"
#include "driver/mem.h"
#include "net/udp.h"
#include "ntp/ntp_peerset.h"
#include "time/time_sim.h"
#include "time/todo.h"

#ifndef VELTOR_PLOT_TOOL
// The first place draw_picture looks for the plot program. A build may define it as a path; when
// no file opens there, the bare name is left for the shell to find.
#define VELTOR_PLOT_TOOL "veltor-plot"
#endif

namespace veltor {
namespace {

// --- The scenario ---------------------------------------------------------------

struct sim_server {
  // The defaults stand for whatever a --server list leaves out at its end. The stratum is a double
  // only so that parse_server can fill all five fields through one array of pointers; add_servers
  // turns it into an int.
  double offset = 0.0, delay = 0.010, jitter = 0.001, stratum = 1, loss = 0.0;
};

// Both freq_ppm and offset are changes added to the clock's present errors, not new values for
// them. The frequency stays in ppm here and is scaled by 1e-6 where it is used.
struct sim_bump_arg {
  double when, freq_ppm, offset;
};

// The three text pointers point into argv, or into the part of an argument after its "=", so
// nothing here owns or frees them.
struct scenario {
  double duration = 86400.0;
  double offset = 0.3;
  double freq_ppm = 20.0;
  std::vector<sim_bump_arg> bumps;
  std::vector<sim_server> servers;
  std::uint64_t seed = 1;
  const char* trace = nullptr;
  const char* picture = nullptr;
  const char* param = nullptr;
  // The value -1 means that the option was not given. parse_options holds other values to between
  // 0 and the duration, so summary need only test for a value of 0 or more.
  double from = -1.0;  // also sum the error up from this time on
};

// add_servers uses the server's number as the last part of 10.99.0.N, so the limit must stay below
// 256 for the addresses to be valid.
constexpr int MAX_SERVERS = 250;
// Simulated seconds between the regular SIMTRUE lines. It sets only how dense the trace is; the
// summary works from the recorded course instead.
constexpr double SIMTRUE_PERIOD = 60.0;

const char USAGE[] =
    "Usage: veltor-sim [OPTIONS]\n"
    "Runs the client's polling and clock discipline on a simulated clock against\n"
    "simulated servers, as fast as the machine allows, and sums up how the clock\n"
    "fared.\n"
    "  --duration SECONDS   simulated time to run (default 86400)\n"
    "  --offset SECONDS     the local clock's error at the start (default 0.3)\n"
    "  --freq PPM           its frequency error (default 20)\n"
    "  --bump TIME,FREQ_PPM[,OFFSET]\n"
    "                       at TIME seconds, change the clock's frequency error by\n"
    "                       FREQ_PPM and its error by OFFSET seconds (repeatable)\n"
    "  --server OFFSET[,DELAY[,JITTER[,STRATUM[,LOSS]]]]\n"
    "                       a server whose clock is OFFSET seconds off, DELAY seconds\n"
    "                       away each way (default 0.010) plus up to JITTER more\n"
    "                       (default 0.001), of STRATUM (default 1), losing the\n"
    "                       fraction LOSS of the exchanges (default 0); repeatable.\n"
    "                       Without any: three servers 9, 10 and 11 ms away.\n"
    "  --seed N             the random sequence of delays and losses (default 1)\n"
    "  --from SECONDS       also sum the error up from this simulated time on\n"
    "  --param ITEMS        tunable parameters, as the client's PARAM\n"
    "  --trace FILE         write the trace to FILE (- for standard output)\n"
    "  --picture FILE       draw the trace into FILE (.png or .svg); needs --trace FILE\n"
    "  --help               show this text\n";

// fmt must hold exactly one %s, which takes arg. The parsers count on this call not returning:
// they have no other way out on bad input. During option parsing sim_exit is not registered yet,
// and there is nothing for it to undo.
[[noreturn]] void usage_error(const char* fmt, const char* arg) {
  std::fprintf(stderr, "veltor-sim: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n%s", USAGE);
  std::exit(2);
}

// The whole text has to be one finite number. "5s" fails because end stops at the s, an empty text
// because end never moves, "1e999" through errno, and "inf", which strtod accepts, through
// isfinite.
double parse_number(const char* text, const char* option) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v))
    usage_error("%s needs numbers", option);
  return v;
}

// Splits a comma-separated list of at least min and at most max numbers.
std::vector<double> parse_list(const char* text, std::size_t min, std::size_t max,
                               const char* option) {
  std::vector<double> values;
  std::string s(text);
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = s.find(',', start);
    // At the last item comma is npos, and the huge count that results is cut by substr to what is
    // left. An empty item, as in "1,,2", reaches parse_number as an empty text and is refused
    // there.
    values.push_back(parse_number(s.substr(start, comma - start).c_str(), option));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (values.size() < min || values.size() > max) usage_error("%s: wrong number of values", option);
  return values;
}

void check_range(double v, double lo, double hi, const char* what) {
  // Written as a negated test so that a NaN, for which both comparisons are false, would be
  // refused too.
  if (!(v >= lo && v <= hi)) usage_error("%s is out of range", what);
}

sim_server parse_server(const char* text) {
  std::vector<double> v = parse_list(text, 1, 5, "--server");
  sim_server s;
  // The order here is the order of the values in the option. "0.005,0.02" sets offset and delay
  // and leaves jitter, stratum and loss at their defaults.
  double* fields[] = {&s.offset, &s.delay, &s.jitter, &s.stratum, &s.loss};
  for (std::size_t i = 0; i < v.size(); i++) *fields[i] = v[i];
  check_range(s.offset, -1000.0, 1000.0, "--server OFFSET");
  check_range(s.delay, 0.0, 10.0, "--server DELAY");
  check_range(s.jitter, 0.0, 10.0, "--server JITTER");
  check_range(s.stratum, 0.0, 16.0, "--server STRATUM");
  if (s.stratum != std::floor(s.stratum)) usage_error("%s must be a whole number", "STRATUM");
  check_range(s.loss, 0.0, 1.0, "--server LOSS");
  return s;
}

sim_bump_arg parse_bump(const char* text, double duration) {
  std::vector<double> v = parse_list(text, 2, 3, "--bump");
  // OFFSET may be left out, and the bump then changes the frequency alone.
  sim_bump_arg b{v[0], v[1], v.size() > 2 ? v[2] : 0.0};
  check_range(b.when, 0.0, duration, "--bump TIME");
  check_range(b.freq_ppm, -10000.0, 10000.0, "--bump FREQ_PPM");
  check_range(b.offset, -1000.0, 1000.0, "--bump OFFSET");
  return b;
}

// "--name VALUE" or "--name=VALUE": the value, or null when arg is not name.
const char* option_value(int argc, char** argv, int& i, const char* name) {
  std::size_t len = std::strlen(name);
  if (std::strncmp(argv[i], name, len) != 0) return nullptr;
  if (argv[i][len] == '=') return argv[i] + len + 1;
  // The name matched only as the beginning of a longer word, so this is some other option or an
  // unknown one.
  if (argv[i][len] != '\0') return nullptr;
  if (i + 1 >= argc) usage_error("%s needs a value", name);
  // Moving i on makes the loop in parse_options skip the value. The next argument is taken
  // whatever it looks like, so "--offset -0.3" works.
  return argv[++i];
}

scenario parse_options(int argc, char** argv) {
  scenario sc;
  std::vector<const char*> bumps;
  for (int i = 1; i < argc; i++) {
    const char* v;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if ((v = option_value(argc, argv, i, "--duration"))) {
      sc.duration = parse_number(v, "--duration");
      check_range(sc.duration, 1.0, 1e8, "--duration");
    } else if ((v = option_value(argc, argv, i, "--offset"))) {
      sc.offset = parse_number(v, "--offset");
      check_range(sc.offset, -1000.0, 1000.0, "--offset");
    } else if ((v = option_value(argc, argv, i, "--freq"))) {
      sc.freq_ppm = parse_number(v, "--freq");
      check_range(sc.freq_ppm, -10000.0, 10000.0, "--freq");
    } else if ((v = option_value(argc, argv, i, "--bump"))) {
      bumps.push_back(v);  // checked against the duration, which may come later
    } else if ((v = option_value(argc, argv, i, "--server"))) {
      sc.servers.push_back(parse_server(v));
    } else if ((v = option_value(argc, argv, i, "--seed"))) {
      char* end = nullptr;
      errno = 0;
      unsigned long long seed = std::strtoull(v, &end, 10);
      // strtoull accepts a minus sign and wraps the result around, so "-1" would become the
      // largest seed there is; text that begins with the sign is therefore refused.
      if (end == v || *end != '\0' || errno != 0 || *v == '-')
        usage_error("--seed needs a whole number, not '%s'", v);
      sc.seed = seed;
    } else if ((v = option_value(argc, argv, i, "--trace"))) {
      sc.trace = v;
    } else if ((v = option_value(argc, argv, i, "--picture"))) {
      sc.picture = v;
    } else if ((v = option_value(argc, argv, i, "--from"))) {
      sc.from = parse_number(v, "--from");
    } else if ((v = option_value(argc, argv, i, "--param"))) {
      sc.param = v;
    } else {
      usage_error("unknown argument '%s'", argv[i]);
    }
  }
  for (const char* b : bumps) sc.bumps.push_back(parse_bump(b, sc.duration));
  if (sc.from != -1.0) check_range(sc.from, 0.0, sc.duration, "--from");
  if (sc.servers.size() > static_cast<std::size_t>(MAX_SERVERS))
    usage_error("%s: at most 250 servers", "--server");
  // These three differ only in delay: they share the true time, the 1 ms jitter and stratum 1 from
  // the defaults of sim_server.
  if (sc.servers.empty()) {
    for (double delay : {0.009, 0.010, 0.011}) {
      sim_server s;
      s.delay = delay;
      sc.servers.push_back(s);
    }
  }
  // The plot program reads the trace back from a file after the run, which standard output cannot
  // offer.
  if (sc.picture != nullptr && (sc.trace == nullptr || std::strcmp(sc.trace, "-") == 0))
    usage_error("%s needs --trace FILE", "--picture");
  return sc;
}

// --- The course of the true error ---------------------------------------------

struct error_point {
  double t, error;  // seconds since the start; local clock minus true time
};

// The course is in order of time, in seconds since start. Two neighbours with the same t but
// different errors mark a jump. The two first_step fields mean something only when steps is above
// 0.
struct run_record {
  double start = 0.0;
  std::vector<error_point> course;
  int steps = 0;
  double first_step_time = 0.0, first_step = 0.0;
};

// The hooks are plain function pointers with no argument for a context, so what they share has to
// live at file scope.
run_record record;
// The hooks as they were before sim_main put its own in their place. The wrappers call through
// these; calling TB_Sleep or TB_Step there would lead back into the wrapper without end.
tb_sleep_f* sim_sleep;
tb_step_f* sim_step;
pll_f* client_pll;
// Kept here rather than in sim_main so that sim_exit can reach it.
udp_socket* usc;

double sim_seconds() {
  timestamp now;
  TB_Now(&now);
  timestamp zero;
  TS_Nanosec(&zero, 0, 0);
  return TS_Diff(&now, &zero);
}

void take_point() {
  error_point p{sim_seconds() - record.start, Time_Sim_delta};
  // Only an exact repeat of the last point is dropped. A point at the same time with another error
  // is kept, because that pair is how settled_from and stats_from recognise a jump.
  if (record.course.empty() || record.course.back().t != p.t ||
      record.course.back().error != p.error)
    record.course.push_back(p);
}

int sim_recorded_sleep(double duration) {
  take_point();  // a bump may have moved the error since the last point
  int rv = sim_sleep(duration);
  take_point();
  return rv;
}

void sim_recorded_step(ocx* o, double offset) {
  take_point();
  sim_step(o, offset);
  // The count goes up with every step, while the time and size are noted for the first one only.
  // The offset is kept as it was asked for, with its sign.
  if (record.steps++ == 0) {
    record.first_step_time = sim_seconds() - record.start;
    record.first_step = offset;
  }
  take_point();
}

void trace_true_error(ocx* o) {
  timestamp now;
  TB_Now(&now);
  char buf[40];
  TS_Format(buf, sizeof buf, &now);
  Put(o, OCX_TRACE, "SIMTRUE %s %.6e\n", buf, Time_Sim_delta);
}

// Every sample the PLL takes is followed by the true error it worked on.
void sim_traced_pll(ocx* o, double offset, double weight) {
  client_pll(o, offset, weight);
  trace_true_error(o);
}

int sim_true_job(ocx* o, todolist*, void*) {
  trace_true_error(o);
  return TODO_PROCEED;
}

int sim_end_job(ocx*, todolist*, void*) { return TODO_STOP; }

// --- The network's view of the clock ------------------------------------------

void net_now(std::uint64_t* sec, std::uint64_t* fraction) {
  timestamp now;
  TB_Now(&now);
  *sec = now.sec;
  *fraction = now.fraction;
}

// The call goes through the hook, thus through sim_recorded_sleep, so time that passes inside the
// network is part of the recorded course too.
void net_advance(double seconds) { TB_Sleep(seconds); }

double net_local_offset() { return Time_Sim_delta; }

// --- Summing up -----------------------------------------------------------------

// From when on the error stayed within bound until the end, or a negative
// value when it was outside at the end. Between two points the error moves
// linearly, so the moment it last came inside is where it crossed the bound.
double settled_from(const std::vector<error_point>& c, double bound) {
  if (c.empty() || std::fabs(c.back().error) > bound) return -1.0;
  // The walk goes backwards from the last point but one, since the last is already known to be
  // inside. With a single point the loop does not run and its own time is returned.
  for (std::size_t i = c.size() - 1; i-- > 0;) {
    if (std::fabs(c[i].error) <= bound) continue;
    const error_point &a = c[i], &b = c[i + 1];
    // A jump brought the error inside, so it settled at that very moment; the division below would
    // have a zero-length segment to work on.
    if (b.t == a.t) return a.t;
    // b is inside the bound and a outside, so the line crosses the bound on a's side, and the two
    // errors differ, which keeps the divisor from being zero. With a bound of 0.001, a at 100 s
    // with 0.003 and b at 200 s with 0.0005, the result is 100 + 100 * 0.002 / 0.0025 = 180 s.
    double level = a.error > 0 ? bound : -bound;
    return a.t + (b.t - a.t) * (level - a.error) / (b.error - a.error);
  }
  return c.front().t;
}

struct error_stats {
  double rms, largest;
};

// The error at time t on the straight line from a to b. Where both have the same time, the value
// after the jump counts.
double error_at(const error_point& a, const error_point& b, double t) {
  if (b.t == a.t) return b.error;
  return a.error + (b.error - a.error) * (t - a.t) / (b.t - a.t);
}

// Time-weighted RMS and the largest magnitude of the error from `from` on:
// each segment's square integrates exactly, its extremes are at its ends.
error_stats stats_from(const std::vector<error_point>& c, double from) {
  double sum = 0.0, span = 0.0, largest = 0.0;
  for (std::size_t i = 0; i + 1 < c.size(); i++) {
    error_point a = c[i], b = c[i + 1];
    // Equality matters here: a jump exactly at from is skipped whole, so the large error before a
    // step does not count in the figures for the time after it.
    if (b.t <= from) continue;  // nothing of it lies after from
    // The segment is cut at from, on a copy that leaves the course as it is. A segment from 0.003
    // at 100 s to 0.0005 at 200 s, cut at 180 s, begins with 0.001.
    if (a.t < from) a = {from, error_at(a, b, from)};
    double len = b.t - a.t;
    // The integral of the square of a linear function. Going from 3 to 0 within 10 s gives 10 * 9
    // / 3 = 30, so the RMS over that span is the root of 3, about 1.73, and not the 1.5 of a plain
    // mean.
    sum += len * (a.error * a.error + a.error * b.error + b.error * b.error) / 3.0;
    span += len;
    // A jump (a step, a bump) leaves its value before it behind.
    if (len > 0.0) largest = std::fmax(largest, std::fabs(a.error));
    largest = std::fmax(largest, std::fabs(b.error));
  }
  // With no time after from, the RMS is given as 0 instead of dividing by zero.
  return {span > 0 ? std::sqrt(sum / span) : 0.0, largest};
}

// label is only the printed form of bound, so the two have to be changed together.
void put_settled(const char* label, double bound) {
  double from = settled_from(record.course, bound);
  if (from < 0) {
    Put(nullptr, OCX_DEBUG, "  never stayed within %s\n", label);
    return;
  }
  error_stats st = stats_from(record.course, from);
  Put(nullptr, OCX_DEBUG, "  within %s from %.1f s on (since then RMS %.3e s, largest %.3e s)\n",
      label, from, st.rms, st.largest);
}

// Reads the finished record, so sim_main must have taken the closing point first.
void summary(const scenario& sc, double cpu_seconds) {
  aros::sim::net_counts n = aros::sim::counts();
  Put(nullptr, OCX_DEBUG, "Simulated %.0f s, seed %llu: %zu servers, %ld requests, %ld lost\n",
      sc.duration, static_cast<unsigned long long>(sc.seed), sc.servers.size(), n.requests,
      n.lost);
  Put(nullptr, OCX_DEBUG, "Local clock: %.3e s off at the start, %.3f ppm\n", sc.offset,
      sc.freq_ppm);
  if (record.steps == 0)
    Put(nullptr, OCX_DEBUG, "No step\n");
  else
    Put(nullptr, OCX_DEBUG, "First step at %.1f s, by %.3e s; %d step%s in all\n",
        record.first_step_time, record.first_step, record.steps, record.steps == 1 ? "" : "s");
  Put(nullptr, OCX_DEBUG, "Error of the local clock, local minus true time:\n");
  put_settled("1 ms", 1e-3);
  put_settled("100 us", 1e-4);
  if (sc.from >= 0) {
    error_stats st = stats_from(record.course, sc.from);
    Put(nullptr, OCX_DEBUG, "  from %.1f s on: RMS %.3e s, largest %.3e s\n", sc.from, st.rms,
        st.largest);
  }
  Put(nullptr, OCX_DEBUG, "  at the end: %.3e s\n", Time_Sim_delta);
  Put(nullptr, OCX_DEBUG, "CPU time: %.2f s\n", cpu_seconds);
}

// --- Assembly and run ---------------------------------------------------------------

void sim_exit() {
  // Runs at every exit after its registration, also when the socket could not be opened. freeall
  // comes last because it gives back every tracked block at once, and nothing taken from allocmem
  // may be used after it.
  ArgTracefile(nullptr);
  if (usc != nullptr) {
    UDP_Socket_Destroy(usc);
    usc = nullptr;
  }
  freeall();
}

void apply_params(const char* items) {
  // Each item needs its own terminated string, and the copy leaves the argument's text untouched.
  std::string copy(items);
  std::size_t start = 0;
  // start may equal the size after a comma at the end; substr then gives an empty item, which is
  // skipped like the one in "a=1,,b=2".
  while (start <= copy.size()) {
    std::size_t comma = copy.find(',', start);
    std::string item = copy.substr(start, comma - start);
    if (!item.empty()) Param_Tweak(nullptr, item.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

int add_servers(ntp_peerset* nps, const scenario& sc) {
  int n = 0;
  for (const sim_server& s : sc.servers) {
    n++;
    char host[24], ip[24];
    std::snprintf(host, sizeof host, "sim%d", n);
    std::snprintf(ip, sizeof ip, "10.99.0.%d", n);
    NTP_PeerSet_AddSim(nullptr, nps, host, ip);
    aros::sim::add_server({aros::inet_addr(ip), s.offset, s.delay, s.jitter,
                           static_cast<int>(s.stratum), s.loss});
  }
  return n;
}

void trace_header(const scenario& sc, int npeer) {
  Put(nullptr, OCX_TRACE, "# VELTOR Format client 1.0\n");
  Put(nullptr, OCX_TRACE, "# Found %d peers\n", npeer);
  // The trace has frequencies as plain fractions, not ppm: the default 20 ppm is written as
  // 2.000000e-05.
  Put(nullptr, OCX_TRACE, "# Simulation seed %llu duration %.0f offset %.6e freq %.6e\n",
      static_cast<unsigned long long>(sc.seed), sc.duration, sc.offset, sc.freq_ppm * 1e-6);
  int n = 0;
  for (const sim_server& s : sc.servers)
    Put(nullptr, OCX_TRACE,
        "# Simulated server sim%d offset %.6e delay %.6e jitter %.6e stratum %.0f loss %.3f\n",
        ++n, s.offset, s.delay, s.jitter, s.stratum, s.loss);
  for (const sim_bump_arg& b : sc.bumps)
    Put(nullptr, OCX_TRACE, "# Simulated bump at %.3f freq %.6e offset %.6e\n", b.when,
        b.freq_ppm * 1e-6, b.offset);
}

void wire_peers(ntp_peerset* nps) {
  // One combiner serves all peers. The loop reaches only the peers already in the set, so
  // add_servers has to come before it.
  combine_delta* cd = CD_New();
  for (ntp_peer* np = NTP_PeerSet_Iter0(nps); np != nullptr; np = NTP_PeerSet_IterN(nps, np)) {
    NF_New(np);
    np->combiner = CD_AddSource(cd, np->hostname, np->ip);
  }
}

// Single quotes keep the shell from reading anything in a name.
std::string shell_quote(const char* s) {
  std::string q = "'";
  // A quote inside the text closes the quoted part, adds an escaped quote and opens a new part:
  // it's becomes 'it'\''s'.
  for (; *s; s++) q += *s == '\'' ? std::string("'\\''") : std::string(1, *s);
  return q + "'";
}

// The result becomes the program's exit status: a picture that fails gives 1 even though the run
// itself went well.
int draw_picture(const scenario& sc) {
  const char* tool = VELTOR_PLOT_TOOL;
  // Opening the file only tests that it is there and readable; the shell starts the program later.
  if (std::FILE* f = std::fopen(tool, "r")) {
    std::fclose(f);
  } else {
    tool = "veltor-plot";
  }
  char title[160];
  std::snprintf(title, sizeof title,
                "veltor-sim, seed %llu: %.0f s, the clock %.3g s off with %.3g ppm, %zu servers",
                static_cast<unsigned long long>(sc.seed), sc.duration, sc.offset, sc.freq_ppm,
                sc.servers.size());
  std::string cmd = shell_quote(tool) + " --title " + shell_quote(title) + " " +
                    shell_quote(sc.trace) + " " + shell_quote(sc.picture);
  int rv = std::system(cmd.c_str());
  if (rv != 0) {
    Put(nullptr, OCX_DIAG, "veltor-sim: the picture %s was not drawn\n", sc.picture);
    return 1;
  }
  Put(nullptr, OCX_DEBUG, "Picture: %s\n", sc.picture);
  return 0;
}

}  // namespace

int sim_main(int argc, char** argv) {
  scenario sc = parse_options(argc, argv);
  std::clock_t cpu0 = std::clock();
  // Registered before the set-up below, so that an early exit cleans up as well.
  std::atexit(sim_exit);
  EnableDebug();
  if (sc.trace != nullptr) ArgTracefile(sc.trace);

  todolist* tdl = TODO_NewList();
  // Has to come before the hooks are saved, so that the wrappers end up around the simulated
  // timebase.
  Time_Sim(tdl);
  sim_sleep = TB_Sleep;
  sim_step = TB_Step;
  TB_Sleep = sim_recorded_sleep;
  TB_Step = sim_recorded_step;
  // Taken once the simulated clock is in place; the times in the record and the summary count from
  // here.
  record.start = sim_seconds();
  aros::sim::start({net_now, net_advance, net_local_offset}, sc.seed);
  aros::socket_backend = aros::sim::ops();

  PLL_Init();
  // Saved after PLL_Init, so that sim_traced_pll passes each sample on to the hook that was left
  // there.
  client_pll = PLL;
  PLL = sim_traced_pll;
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  NF_Init();
  // Applied before Param_Report, so the trace lists the values the run uses.
  if (sc.param != nullptr) apply_params(sc.param);
  int npeer = add_servers(nps, sc);
  trace_header(sc, npeer);
  Param_Report(nullptr, OCX_TRACE);
  usc = UdpTimedSocket(nullptr);
  if (usc == nullptr) {
    Put(nullptr, OCX_DEBUG, "Could not open UDP socket\n");
    std::exit(1);
  }
  wire_peers(nps);

  // The clock's own errors come as a bump at the start.
  Time_Sim_Bump(tdl, 0.0, sc.freq_ppm * 1e-6, sc.offset);
  // The changes add up: a bump of 5 ppm is 5e-6, which moves an uncorrected clock by a further
  // 0.432 s in 86400 s.
  for (const sim_bump_arg& b : sc.bumps) Time_Sim_Bump(tdl, b.when, b.freq_ppm * 1e-6, b.offset);
  TODO_ScheduleRel(tdl, sim_true_job, nullptr, 0.0, SIMTRUE_PERIOD, "SIMTRUE");
  // Without this job the SIMTRUE job, which asks to go on each time, would keep the run alive for
  // ever.
  TODO_ScheduleRel(tdl, sim_end_job, nullptr, sc.duration, 0.0, "SIM END");
  Put(nullptr, OCX_DEBUG, "Simulating %.0f s with %d servers ...\n", sc.duration, npeer);
  NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
  TODO_Run(nullptr, tdl);
  // Closes the course at the end of the run. settled_from judges by the last point, so a change
  // since the last sleep or step must be in it.
  take_point();
  trace_true_error(nullptr);

  // Processor time, not elapsed time, and read before the picture is drawn.
  summary(sc, static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC);
  if (sc.picture != nullptr) {
    ArgTracefile(nullptr);  // the whole trace on disk before it is read
    return draw_picture(sc);
  }
  return 0;
}

}  // namespace veltor
