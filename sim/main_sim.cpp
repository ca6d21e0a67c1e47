// veltor-sim's driver. It follows the client's run sequence with the
// simulated timebase where the client installs the system clock, with
// simulated servers (added by address) where the client resolves names, and
// with the simulated network behind the socket library; the peer set, the
// exchange, the filter, the combiner and the PLL run unchanged. The run ends
// after the simulated time asked for, with a summary of how the clock fared.
//
// The true error of the local clock is followed by sim/sim_watch, which
// takes a point of its course at every setting of the clock and every end of
// a wait: the summary, computed from them, misses no excursion and weighs
// every instant alike.
//
// With --system-clock the client's own system clock timebase runs instead of
// the simulated one, over the virtual machine's clock (sim/sim_clock): the
// course then follows that clock's error on true time.
#include "sim/main_sim.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "aros/standin/net_backend.h"
#include "aros/standin/sim/sim_net.h"
#include "diag/ocx_stdio.h"
#include "discipline/ntp_filter.h"
#include "discipline/pll_std.h"
#include "driver/main_amiga.h"
#include "driver/mem.h"
#include "ntp/ntp_peerset.h"
#include "sim/sim_clock.h"
#include "sim/sim_course.h"
#include "sim/sim_options.h"
#include "sim/sim_watch.h"
#include "time/time_sim.h"
#include "time/todo.h"

#ifndef VELTOR_PLOT_TOOL
#define VELTOR_PLOT_TOOL "veltor-plot"
#endif

namespace veltor {
namespace {

// A line of the true error in the trace every simulated minute, beside the
// one after every sample.
constexpr double SIMTRUE_PERIOD = 60.0;

// --- The true error ---------------------------------------------------------------

pll_f* client_pll;
udp_socket* usc;
std::FILE* truth_file;

// The simulated timebase reads true time, and keeps the local clock's error.
double sim_seconds() {
  timestamp now;
  TB_Now(&now);
  timestamp zero;
  TS_Nanosec(&zero, 0, 0);
  return TS_Diff(&now, &zero);
}

double sim_error() { return Time_Sim_delta; }

// The local clock's error on true time, on either timebase.
double (*true_error)() = sim_error;

void trace_true_error(ocx* o) {
  timestamp now;
  TB_Now(&now);
  char buf[40];
  TS_Format(buf, sizeof buf, &now);
  Put(o, OCX_TRACE, "SIMTRUE %s %.6e\n", buf, true_error());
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

void net_advance(double seconds) { TB_Sleep(seconds); }

double net_local_offset() { return Time_Sim_delta; }

// --- Summing up -----------------------------------------------------------------

void put_settled(const char* label, double bound) {
  const run_record& record = SimWatch_Record();
  double from = Sim_SettledFrom(record.course, bound);
  if (from < 0) {
    Put(nullptr, OCX_DEBUG, "  never stayed within %s\n", label);
    return;
  }
  error_stats st = Sim_StatsFrom(record.course, from);
  Put(nullptr, OCX_DEBUG, "  within %s from %.1f s on (since then RMS %.3e s, largest %.3e s)\n",
      label, from, st.rms, st.largest);
}

void summary(const scenario& sc, double cpu_seconds) {
  const run_record& record = SimWatch_Record();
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
    error_stats st = Sim_StatsFrom(record.course, sc.from);
    Put(nullptr, OCX_DEBUG,
        "  from %.1f s on: RMS %.3e s, largest %.3e s, within 1 ms for %.1f %% of the time\n",
        sc.from, st.rms, st.largest, 100.0 * st.within);
  }
  Put(nullptr, OCX_DEBUG, "  at the end: %.3e s\n", true_error());
  Put(nullptr, OCX_DEBUG, "CPU time: %.2f s\n", cpu_seconds);
}

// The error at every whole second, as --truth asks for it.
void write_truth() {
  for (const error_point& p : Sim_EverySecond(SimWatch_Record().course))
    std::fprintf(truth_file, "%.6f %+.9f\n", p.t, p.error);
  if (std::fclose(truth_file) != 0)
    Put(nullptr, OCX_DIAG, "veltor-sim: the true error could not be written\n");
  truth_file = nullptr;
}

// --- Assembly and run ---------------------------------------------------------------

void sim_exit() {
  close_trace_and_socket(&usc);
  freeall();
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
                           static_cast<int>(s.stratum), s.loss, s.silent_from,
                           s.silent_to, sc.law});
  }
  return n;
}

// Header lines after the client's own: readers of client traces skip them.
void trace_scenario(const scenario& sc) {
  Put(nullptr, OCX_TRACE, "# Simulation seed %llu duration %.0f offset %.6e freq %.6e\n",
      static_cast<unsigned long long>(sc.seed), sc.duration, sc.offset, sc.freq_ppm * 1e-6);
  int n = 0;
  for (const sim_server& s : sc.servers)
    Put(nullptr, OCX_TRACE,
        "# Simulated server sim%d offset %.6e delay %.6e jitter %.6e stratum %.0f loss %.3f\n",
        ++n, s.offset, s.delay, s.jitter, s.stratum, s.loss);
  if (sc.wander > 0.0) Put(nullptr, OCX_TRACE, "# Simulated wander %.6e\n", sc.wander);
  for (const sim_bump_arg& b : sc.bumps)
    Put(nullptr, OCX_TRACE, "# Simulated bump at %.3f freq %.6e offset %.6e\n", b.when,
        b.freq_ppm * 1e-6, b.offset);
}

// Single quotes keep the shell from reading anything in a name.
std::string shell_quote(const char* s) {
  std::string q = "'";
  for (; *s; s++) q += *s == '\'' ? std::string("'\\''") : std::string(1, *s);
  return q + "'";
}

int draw_picture(const scenario& sc) {
  const char* tool = VELTOR_PLOT_TOOL;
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
  scenario sc = Sim_ParseOptions(argc, argv);
  std::clock_t cpu0 = std::clock();
  std::atexit(sim_exit);
  EnableDebug();
  if (sc.trace != nullptr) ArgTracefile(sc.trace);

  if (sc.truth != nullptr && (truth_file = std::fopen(sc.truth, "w")) == nullptr) {
    Put(nullptr, OCX_DIAG, "veltor-sim: cannot write %s\n", sc.truth);
    return 2;
  }

  todolist* tdl = TODO_NewList();
  if (sc.system_clock) {
    SimClock_Start(tdl, sc);
    true_error = SimClock_Error;
    SimWatch_Start({SimClock_TrueSeconds, SimClock_Error, SimClock_ChangeFreq}, sc.wander,
                   sc.seed);
  } else {
    Time_Sim(tdl);
    SimWatch_Start({sim_seconds, sim_error, Time_Sim_ChangeFreq}, sc.wander, sc.seed);
  }
  aros::sim::start(sc.system_clock ? SimClock_NetHooks()
                                   : aros::sim::clock_hooks{net_now, net_advance, net_local_offset},
                   sc.seed);
  aros::socket_backend = aros::sim::ops();

  PLL_Init();
  PLL_Keep();  // the simulator runs without SYNC
  client_pll = PLL;
  PLL = sim_traced_pll;
  ntp_peerset* nps = NTP_PeerSet_New(nullptr);
  NF_Init();
  if (sc.param != nullptr) {
    std::string items(sc.param);  // cut up in place: the options' text stays whole
    apply_params(items.data());
  }
  int npeer = add_servers(nps, sc);
  trace_header(npeer);
  trace_scenario(sc);
  usc = open_run_socket();
  wire_peers(nps);

  // The clock's own errors come as a bump at the start.
  if (!sc.system_clock) {
    Time_Sim_Bump(tdl, 0.0, sc.freq_ppm * 1e-6, sc.offset);
    for (const sim_bump_arg& b : sc.bumps)
      Time_Sim_Bump(tdl, b.when, b.freq_ppm * 1e-6, b.offset);
  }
  TODO_ScheduleRel(tdl, sim_true_job, nullptr, 0.0, SIMTRUE_PERIOD, "SIMTRUE");
  TODO_ScheduleRel(tdl, sim_end_job, nullptr, sc.duration, 0.0, "SIM END");
  Put(nullptr, OCX_DEBUG, "Simulating %.0f s with %d servers ...\n", sc.duration, npeer);
  NTP_PeerSet_Poll(nullptr, nps, usc, tdl);
  TODO_Run(nullptr, tdl);
  SimWatch_Look();
  trace_true_error(nullptr);
  if (truth_file != nullptr) write_truth();

  summary(sc, static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC);
  if (sc.picture != nullptr) {
    ArgTracefile(nullptr);  // the whole trace on disk before it is read
    return draw_picture(sc);
  }
  return 0;
}

}  // namespace veltor
