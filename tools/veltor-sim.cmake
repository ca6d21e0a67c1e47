# veltor-sim: the client's peer set, filter, combiner and PLL on the simulated
# timebase, against simulated servers on a simulated network (aros/sim/), on
# the virtual machine's backend. Included by the top-level CMakeLists.txt.
file(GLOB AROS_SIM_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/aros/sim/*.cpp)
list(FILTER AROS_SIM_SRCS EXCLUDE REGEX "/entry\\.cpp$")
add_library(aros_sim STATIC ${AROS_SIM_SRCS} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(aros_sim PUBLIC aros)

add_executable(veltor-sim ${CMAKE_SOURCE_DIR}/aros/sim/entry.cpp)
veltor_link(veltor-sim aros_vm)
target_link_libraries(veltor-sim PRIVATE aros_sim)
target_link_options(veltor-sim PRIVATE ${VELTOR_STATIC_RUNTIME})
# --picture runs the plotting tool from the source tree, or from PATH.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/driver/main_sim.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VELTOR_PLOT_TOOL="${CMAKE_SOURCE_DIR}/tools/veltor-plot")

# The network's own tests need its library beside the usual ones; the test
# targets exist only once the tests are configured, after this file.
function(veltor_sim_link_tests)
  foreach(t sim_net_test)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE aros_sim)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL veltor_sim_link_tests)
