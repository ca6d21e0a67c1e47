// veltor-sim's process entry: the simulation needs none of the platform's
// start-up (no command template, no break signal, no libraries to open), so
// it hands over to its driver at once.
namespace veltor {
int sim_main(int argc, char** argv);  // sim/main_sim
}

int main(int argc, char** argv) { return veltor::sim_main(argc, argv); }
