# veltor-sim: the client's peer set, filter, combiner and PLL on the simulated
# timebase, against simulated servers on a simulated network
# (aros/standin/sim/), on the virtual machine. Included by the top-level
# CMakeLists.txt.

# The simulated network: the stand-in's socket operations, replaced at run time.
veltor_folder_library(aros_sim aros/standin/sim)
target_link_libraries(aros_sim PRIVATE aros)

# The simulator's driver (sim/): the client's run sequence on the simulated
# timebase and network, the course of the true error, and the simulator's
# options.
veltor_folder_library(veltor_sim_driver sim)
# It puts the simulated network in place of the host's, which only the stand-in
# has, and with --system-clock runs on the virtual machine's clock.
target_link_libraries(veltor_sim_driver PRIVATE veltor_driver aros_sim aros aros_vm)
# --picture runs the plotting tool from the source tree, or from PATH.
target_compile_definitions(veltor_sim_driver PRIVATE
  VELTOR_PLOT_TOOL="${CMAKE_SOURCE_DIR}/tools/veltor-plot")

add_executable(veltor-sim aros/standin/sim/entry.cpp)
target_link_libraries(veltor-sim PRIVATE veltor_sim_driver)
veltor_on_machine(veltor-sim aros_vm)
target_link_options(veltor-sim PRIVATE ${VELTOR_STATIC_RUNTIME})
