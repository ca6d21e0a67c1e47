// The program driver: start-up, the run sequence and the exit handler.
#pragma once

#include "aros/exec.h"

namespace veltor {

int main(int argc, char** argv);
void clean_exit();

// Steps of the run sequence that veltor-sim takes as they are.
struct combine_delta;
struct ntp_peerset;
struct udp_socket;
// Applies the comma-separated PARAM items in text, which it cuts up in place.
void apply_params(char* text);
// Writes the trace's header: its format, the number of peers, the parameters.
void trace_header(int npeers);
// The run's socket; without one the program ends.
udp_socket* open_run_socket();
// Gives every peer of nps its packet filter and its source in a new combiner,
// which it returns, and has nps do the same for peers that join it later, and
// undo it for those that leave.
combine_delta* wire_peers(ntp_peerset* nps);
// Closes the trace file, then the socket (when there is one).
void close_trace_and_socket(udp_socket** usc);

}  // namespace veltor
