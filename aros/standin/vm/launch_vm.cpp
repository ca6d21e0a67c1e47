// The program veltor-vm around the client: its own options, the set-up of the
// virtual machine, and the report written when the program ends.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aros/standin/machine.h"
#include "aros/standin/options.h"
#include "aros/standin/vm/vm.h"

namespace aros::vm {
namespace {

// Offsets beyond this would take the clock out of what timer.device can show.
constexpr double MAX_OFFSET_SECONDS = 1e9;
// A clock off by more than a tenth is no clock.
constexpr double MAX_FREQ_PPM = 1e5;

const char USAGE[] =
    "Usage: %s [--offset SECONDS] [--freq PPM] [--report FILE] [--truth FILE]\n"
    "          [--no-battclock] [--] ARGS...\n"
    "  Runs the client with ARGS on a machine whose clock starts SECONDS ahead of\n"
    "  the host's (negative: behind) and runs PPM parts per million fast (negative:\n"
    "  slow). --report writes the clock's offsets, the number of steps, the\n"
    "  battery clock and the number of corrections to FILE at exit; --truth\n"
    "  writes a line to FILE every second while the client runs: the host's Unix\n"
    "  time and the clock's offset from it, in seconds; --no-battclock gives the\n"
    "  machine no battery clock.\n";

[[noreturn]] void bad_option(const char* program, const char* fmt, const char* arg) {
  std::fprintf(stderr, "%s: ", program);
  std::fprintf(stderr, fmt, arg);
  std::fputc('\n', stderr);
  std::fprintf(stderr, USAGE, program);
  std::exit(2);
}

// The value of the option name at argv[i]; advances i past a separate value.
const char* option_value(int argc, char** argv, int& i, const char* name) {
  const char* value = aros::options::value(argc, argv, i, name);
  if (value == nullptr) bad_option(argv[0], "option %s needs a value", name);
  return value;
}

// A finite number within +-limit, the whole of text; otherwise the option is
// refused with complaint, which names the text.
double parse_number(const char* program, const char* text, double limit, const char* complaint) {
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(number) ||
      std::fabs(number) > limit)
    bad_option(program, complaint, text);
  return number;
}

std::int64_t parse_offset(const char* program, const char* text) {
  double seconds = parse_number(program, text, MAX_OFFSET_SECONDS,
                                "--offset needs a number of seconds within +-1e9, not '%s'");
  return std::llround(seconds * static_cast<double>(machine::NS_PER_SEC));
}

double parse_freq(const char* program, const char* text) {
  return parse_number(program, text, MAX_FREQ_PPM,
                      "--freq needs parts per million within +-1e5, not '%s'");
}

// Seconds with nine decimals, computed exactly from the nanoseconds.
void print_seconds(std::FILE* out, const char* label, std::int64_t ns) {
  unsigned long long magnitude = ns < 0 ? 0ull - static_cast<unsigned long long>(ns)
                                        : static_cast<unsigned long long>(ns);
  std::fprintf(out, "%s %s%llu.%09llu\n", label, ns < 0 ? "-" : "", magnitude / 1000000000ull,
               magnitude % 1000000000ull);
}

std::FILE* report_file;
std::int64_t initial_offset_ns;
int initial_steps;  // the run's steps and corrections are counted from the preparation
int initial_corrections;

void report_at_exit() {
  if (report_file == nullptr) return;
  write_report(report_file);
  std::fclose(report_file);
  report_file = nullptr;
}

}  // namespace

launch_options parse_options(int argc, char** argv) {
  launch_options options;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      i++;
      break;
    }
    if (aros::options::named(arg, "--offset")) {
      options.offset_ns = parse_offset(argv[0], option_value(argc, argv, i, "--offset"));
    } else if (aros::options::named(arg, "--freq")) {
      options.freq_ppm = parse_freq(argv[0], option_value(argc, argv, i, "--freq"));
    } else if (aros::options::named(arg, "--report")) {
      options.report = option_value(argc, argv, i, "--report");
      if (*options.report == '\0') bad_option(argv[0], "%s needs a file name", "--report");
    } else if (aros::options::named(arg, "--truth")) {
      options.truth = option_value(argc, argv, i, "--truth");
      if (*options.truth == '\0') bad_option(argv[0], "%s needs a file name", "--truth");
    } else if (std::strcmp(arg, "--no-battclock") == 0) {
      options.battclock = false;
    } else if (std::strcmp(arg, "--help") == 0) {
      std::printf(USAGE, argv[0]);
      std::exit(0);
    } else {
      bad_option(argv[0], "unknown option '%s'", arg);
    }
  }
  options.first_client_arg = i;
  return options;
}

void prepare(const launch_options& options) {
  use_host_time(options.offset_ns);
  set_frequency(options.freq_ppm * 1e-6);
  set_battclock(options.battclock);
  initial_offset_ns = offset_ns();
  initial_steps = steps();
  initial_corrections = corrections();
  if (options.truth != nullptr) start_truth(options.truth);
  if (options.report == nullptr) return;
  report_file = std::fopen(options.report, "w");
  if (report_file == nullptr) {
    std::fprintf(stderr, "veltor-vm: cannot write the report '%s': %s\n", options.report,
                 std::strerror(errno));
    std::exit(2);
  }
  std::atexit(report_at_exit);
}

void write_report(std::FILE* out) {
  print_seconds(out, "offset_initial", initial_offset_ns);
  print_seconds(out, "offset_final", offset_ns());
  std::fprintf(out, "steps %d\n", steps() - initial_steps);
  ULONG seconds = 0;
  if (battclock_value(&seconds))
    std::fprintf(out, "battclock %lu\n", static_cast<unsigned long>(seconds));
  else
    std::fprintf(out, "battclock none\n");
  std::fprintf(out, "corrections %d\n", corrections() - initial_corrections);
  std::fflush(out);
}

}  // namespace aros::vm
