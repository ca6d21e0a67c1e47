// The program driver: start-up, the run sequence and the exit handler.
#pragma once

#include "aros/exec.h"

namespace veltor {

int main(int argc, char** argv);
void clean_exit();

// Steps of the run sequence that veltor-sim takes as they are.
struct ntp_peerset;
// Applies the comma-separated PARAM items in text, which it cuts up in place.
void apply_params(char* text);
// Gives every peer of nps its packet filter and its source in a new combiner.
void wire_peers(ntp_peerset* nps);

}  // namespace veltor
