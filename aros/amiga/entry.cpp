// The program's start on AROS: the C runtime's start-up code has opened exec,
// dos and the C library and calls main, which hands over to the program's
// entry. Ctrl-C is the task's own break signal, so nothing is set up for it.
#include "aros/platform.h"

int main(int argc, char** argv) { return veltor::main(argc, argv); }
