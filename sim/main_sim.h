// veltor-sim: the client's polling and clock discipline on the simulated
// timebase, against simulated servers, as fast as the machine allows.
#pragma once

namespace veltor {

int sim_main(int argc, char** argv);

}  // namespace veltor
