// veltor-vm: the client on the virtual machine. Its own options set up the
// machine; the remaining arguments are the client's command line, headed by
// the program name as the user typed it.
#include "aros/standin/startup.h"
#include "aros/standin/vm/vm.h"

int main(int argc, char** argv) {
  aros::vm::launch_options options = aros::vm::parse_options(argc, argv);
  aros::vm::prepare(options);  // before the client registers its exit handler
  int first = options.first_client_arg;
  argv[first - 1] = argv[0];
  return aros::platform::start_program(argc - first + 1, argv + first - 1, veltor::main);
}
