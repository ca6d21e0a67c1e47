// A simulated network of NTP servers behind the socket library. Every
// request sent to a server's address is answered with a reply built from the
// true time, the local clock's deviation, the server's own error and a
// modelled one-way delay each way; the reply becomes readable when it would
// arrive. Waiting for it lets the simulated time pass, so that an exchange
// takes its round trip even though no real time goes by.
//
// The network knows the simulated clock only through the hooks the program
// gives it; it keeps no clock of its own.
#pragma once

#include <cstdint>

#include "aros/bsdsocket.h"
#include "aros/standin/net_backend.h"

namespace aros::sim {

struct clock_hooks {
  // True time now: seconds since 1978-01-01 and a fraction in 2^-64 s.
  void (*now)(std::uint64_t* sec, std::uint64_t* fraction);
  // Lets the given seconds (more than 0) of true time pass.
  void (*advance)(double seconds);
  // How far the local clock is off true time, local minus true, seconds.
  double (*local_offset)();
};

// How each one-way delay is drawn beyond the least.
enum class delay_law { uniform, exponential, normal };

struct server_model {
  in_addr_t addr;  // network byte order; the server listens on port 123
  double offset;   // the server's clock minus true time, seconds
  double delay;    // least one-way delay, seconds
  double jitter;   // uniform: each one-way delay is up to this much longer;
                   // exponential: longer by this much on average; normal:
                   // longer or shorter by a normal amount of this standard
                   // deviation, but never below zero
  int stratum;     // what its replies carry
  double loss;     // probability that an exchange goes unanswered
  // From silent_from to silent_to seconds after the start, it answers
  // nothing (both negative: never silent).
  double silent_from = -1, silent_to = -1;
  delay_law law = delay_law::uniform;
};

struct net_counts {
  long requests;  // sent to a server's address and port
  long replies;   // answered
  long lost;      // left unanswered by the loss model
};

// Seconds between a request's arrival at a server and the reply's departure.
constexpr double SERVER_HOLD = 20e-6;

// Starts an empty network on the given clock, with the random sequence of
// seed. Sockets of an earlier start are forgotten.
void start(const clock_hooks& clock, std::uint64_t seed);
void add_server(const server_model& server);
net_counts counts();

// The next number of the network's random sequence, uniform in [0, 1): the
// top 53 bits of a 64-bit Mersenne twister, the same on every build.
double uniform();
// A normal number of mean 0 and standard deviation 1 made from two uniform
// numbers in [0, 1) by the Box-Muller transform: the first of the
// pair, or with second true the other one, independent of it.
double normal_from(double u1, double u2, bool second = false);

// The socket operations of this network, for socket_backend.
const socket_ops& ops();

}  // namespace aros::sim
