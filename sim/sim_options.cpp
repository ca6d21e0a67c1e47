// veltor-sim's command line, in the usual long-option style: "--name VALUE"
// or "--name=VALUE". Every number is checked against what the simulation can
// take before anything runs.
#include "sim/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aros/standin/options.h"

namespace veltor {
namespace {

// Turns the arguments into one scenario, or ends the process. A single loop takes the options in
// any order; values that stand alone are checked on the spot, while bumps, silences and the start
// of the extra summary wait until the duration and the server list are final. Every refusal goes
// through usage_error, which never returns, so the code after a check can rely on it. sim_main
// parses before it registers its exit handler or opens a file, so a refused command line leaves
// nothing to undo. The limit of 250 keeps the server's number usable as the last part of its
// 10.99.0.N address.
constexpr int MAX_SERVERS = 250;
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
    "  --silence N,FROM,TO  the Nth server answers nothing from FROM to TO seconds\n"
    "                       (repeatable)\n"
    "  --exponential        each server's extra delay is exponential with JITTER as\n"
    "                       its mean, not uniform up to JITTER\n"
    "  --normal             each way's delay is DELAY plus a normal amount with the\n"
    "                       standard deviation JITTER, never below zero\n"
    "  --wander W           the clock's frequency error takes a random walk: every\n"
    "                       simulated second it changes by a normal amount with the\n"
    "                       standard deviation W (s/s; default 0)\n"
    "  --seed N             the random sequence of delays, losses and wander\n"
    "                       (default 1)\n"
    "  --from SECONDS       also sum the error up from this simulated time on: its\n"
    "                       RMS, its largest and the share of the time within 1 ms\n"
    "  --truth FILE         write the true error at every whole simulated second to\n"
    "                       FILE: seconds since the start, local minus true time\n"
    "  --system-clock       run the client's own system clock timebase, which steers\n"
    "                       the clock by corrections, over a simulated timer.device,\n"
    "                       instead of the simulated timebase\n"
    "  --param ITEMS        tunable parameters, as the client's PARAM\n"
    "  --trace FILE         write the trace to FILE (- for standard output)\n"
    "  --picture FILE       draw the trace into FILE (.png or .svg); needs --trace FILE\n"
    "  --help               show this text\n";

// Callers carry on without a return after a failed check, so this must not come back. fmt is used
// as a printf format with arg as its only argument, so it needs exactly one %s.
[[noreturn]] void usage_error(const char* fmt, const char* arg) {
  std::fprintf(stderr, "veltor-sim: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n%s", USAGE);
  std::exit(2);
}

// Takes the whole text or nothing: "5s" stops before its end, an empty piece converts no
// character, and "inf" and "nan" parse but are not finite. errno is cleared first because strtod
// sets it on a range error but never resets it.
double parse_number(const char* text, const char* option) {
  char* end = nullptr;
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
    // At the last piece comma is npos, and the huge count that results is cut by substr to the
    // rest of the string. "0.1,0.02" gives the piece at 0 of length 3, then everything from 4 on.
    // An empty piece, as in "1,,2", is refused by parse_number.
    values.push_back(parse_number(s.substr(start, comma - start).c_str(), option));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (values.size() < min || values.size() > max) usage_error("%s: wrong number of values", option);
  return values;
}

void check_range(double v, double lo, double hi, const char* what) {
  // Both bounds are allowed. The negated form also refuses a NaN, which fails every comparison.
  if (!(v >= lo && v <= hi)) usage_error("%s is out of range", what);
}

sim_server parse_server(const char* text) {
  std::vector<double> v = parse_list(text, 1, 5, "--server");
  sim_server s;
  // The order here is the order of the values on the command line. Values left out keep the
  // defaults of sim_server: "0.5,0.02" sets only offset and delay.
  double* fields[] = {&s.offset, &s.delay, &s.jitter, &s.stratum, &s.loss};
  for (std::size_t i = 0; i < v.size(); i++) *fields[i] = v[i];
  check_range(s.offset, -1000.0, 1000.0, "--server OFFSET");
  check_range(s.delay, 0.0, 10.0, "--server DELAY");
  check_range(s.jitter, 0.0, 10.0, "--server JITTER");
  check_range(s.stratum, 0.0, 16.0, "--server STRATUM");
  // The stratum is held as a double and cast to int when the server is added, which would silently
  // turn 2.5 into 2.
  if (s.stratum != std::floor(s.stratum)) usage_error("%s must be a whole number", "STRATUM");
  check_range(s.loss, 0.0, 1.0, "--server LOSS");
  return s;
}

// duration must be the final one, so this runs after all arguments are read. A missing third value
// means no jump of the error, only a change of frequency.
sim_bump_arg parse_bump(const char* text, double duration) {
  std::vector<double> v = parse_list(text, 2, 3, "--bump");
  sim_bump_arg b{v[0], v[1], v.size() > 2 ? v[2] : 0.0};
  check_range(b.when, 0.0, duration, "--bump TIME");
  check_range(b.freq_ppm, -10000.0, 10000.0, "--bump FREQ_PPM");
  check_range(b.offset, -1000.0, 1000.0, "--bump OFFSET");
  return b;
}

void apply_silence(const char* text, scenario* sc) {
  std::vector<double> v = parse_list(text, 3, 3, "--silence");
  // The range and whole-number checks must come before the cast and the index below: N counts from
  // 1, so 2 picks servers[1], and 0 would wrap around.
  check_range(v[0], 1.0, static_cast<double>(sc->servers.size()), "--silence N");
  if (v[0] != std::floor(v[0])) usage_error("%s must be a whole number", "--silence N");
  check_range(v[1], 0.0, sc->duration, "--silence FROM");
  // The end may lie past the run's duration, which keeps the server silent until the run ends, but
  // not before FROM.
  check_range(v[2], v[1], 1e8, "--silence TO");
  sim_server& s = sc->servers[static_cast<std::size_t>(v[0]) - 1];
  s.silent_from = v[1];
  s.silent_to = v[2];
}

// One law for every server's delays: a second one is refused.
void set_law(scenario* sc, aros::sim::delay_law law, const char* option) {
  // uniform stands for no choice made yet, so giving the same option twice is accepted.
  if (sc->law != aros::sim::delay_law::uniform && sc->law != law)
    usage_error("%s: one of --exponential and --normal", option);
  sc->law = law;
}

// The value of argv[i] when it is the option name, else null.
const char* option_value(int argc, char** argv, int& i, const char* name) {
  // Null means only that this is another option, which lets the chain in Sim_ParseOptions try the
  // next name; a missing value ends the program instead. i goes by reference because the value may
  // be the following argument.
  if (!aros::options::named(argv[i], name)) return nullptr;
  const char* value = aros::options::value(argc, argv, i, name);
  if (value == nullptr) usage_error("%s needs a value", name);
  return value;
}

}  // namespace

scenario Sim_ParseOptions(int argc, char** argv) {
  scenario sc;
  std::vector<const char*> bumps, silences;
  for (int i = 1; i < argc; i++) {
    const char* v;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (std::strcmp(argv[i], "--system-clock") == 0) {
      sc.system_clock = true;
    } else if (std::strcmp(argv[i], "--exponential") == 0) {
      set_law(&sc, aros::sim::delay_law::exponential, argv[i]);
    } else if (std::strcmp(argv[i], "--normal") == 0) {
      set_law(&sc, aros::sim::delay_law::normal, argv[i]);
    } else if ((v = option_value(argc, argv, i, "--wander"))) {
      sc.wander = parse_number(v, "--wander");
      check_range(sc.wander, 0.0, 1e-3, "--wander");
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
    } else if ((v = option_value(argc, argv, i, "--silence"))) {
      silences.push_back(v);  // checked against the servers, which may come later
    } else if ((v = option_value(argc, argv, i, "--server"))) {
      sc.servers.push_back(parse_server(v));
    } else if ((v = option_value(argc, argv, i, "--seed"))) {
      char* end = nullptr;
      errno = 0;
      unsigned long long seed = std::strtoull(v, &end, 10);
      // strtoull accepts a minus sign and would wrap "-1" to the largest value without an error,
      // so the sign is refused here. errno catches a number too large for the type.
      if (end == v || *end != '\0' || errno != 0 || *v == '-')
        usage_error("--seed needs a whole number, not '%s'", v);
      sc.seed = seed;
    } else if ((v = option_value(argc, argv, i, "--trace"))) {
      sc.trace = v;
    } else if ((v = option_value(argc, argv, i, "--picture"))) {
      sc.picture = v;
    } else if ((v = option_value(argc, argv, i, "--truth"))) {
      sc.truth = v;
    } else if ((v = option_value(argc, argv, i, "--from"))) {
      sc.from = parse_number(v, "--from");
    } else if ((v = option_value(argc, argv, i, "--param"))) {
      sc.param = v;
    } else {
      usage_error("unknown argument '%s'", argv[i]);
    }
  }
  // "--bump 90000,5 --duration 100000" passes in either order, though 90000 lies beyond the
  // default of 86400.
  for (const char* b : bumps) sc.bumps.push_back(parse_bump(b, sc.duration));
  // -1.0 marks that no extra summary was asked for; the driver prints one only from zero up.
  if (sc.from != -1.0) check_range(sc.from, 0.0, sc.duration, "--from");
  if (sc.servers.size() > static_cast<std::size_t>(MAX_SERVERS))
    usage_error("%s: at most 250 servers", "--server");
  // The default servers must be in place before the silences are applied, so that "--silence
  // 1,0,60" works without any --server.
  if (sc.servers.empty()) {
    for (double delay : {0.009, 0.010, 0.011}) {
      sim_server s;
      s.delay = delay;
      sc.servers.push_back(s);
    }
  }
  for (const char* s : silences) apply_silence(s, &sc);
  // The picture is drawn by a separate tool that reads the trace back from its file, which
  // standard output cannot offer.
  if (sc.picture != nullptr && (sc.trace == nullptr || std::strcmp(sc.trace, "-") == 0))
    usage_error("%s needs --trace FILE", "--picture");
  return sc;
}

}  // namespace veltor
