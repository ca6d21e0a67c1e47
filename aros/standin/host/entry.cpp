// veltor: the client on this host. The host machine needs no preparation.
#include "aros/standin/startup.h"

int main(int argc, char** argv) { return aros::platform::start_program(argc, argv, veltor::main); }
