// veltor-sim's command line: the scenario to simulate.
#pragma once

#include <cstdint>
#include <vector>

#include "aros/standin/sim/sim_net.h"

namespace veltor {

// A simulated server, as --server gives it.
struct sim_server {
  double offset = 0.0, delay = 0.010, jitter = 0.001, stratum = 1, loss = 0.0;
  double silent_from = -1, silent_to = -1;  // as --silence gives it
};

// A disturbance of the local clock, as --bump gives it.
struct sim_bump_arg {
  double when, freq_ppm, offset;
};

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
  const char* truth = nullptr;  // the true error at every whole second, into this file
  double from = -1.0;  // also sum the error up from this time on
  aros::sim::delay_law law = aros::sim::delay_law::uniform;  // every server's jitter
  double wander = 0.0;  // the random walk of the clock's frequency error, s/s a second
  bool system_clock = false;  // the client's own system clock timebase, not the simulated one
};

// Parses the options; --help prints the usage and ends with 0, a bad option
// is reported with the usage on standard error and ends with 2. Without
// --server the scenario has three servers 9, 10 and 11 ms away.
scenario Sim_ParseOptions(int argc, char** argv);

}  // namespace veltor
