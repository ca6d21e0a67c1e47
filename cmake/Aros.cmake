# The AROS build (configured with cmake/i386-aros.cmake): the client for i386
# AROS from the same system code, with the AROS interface mapped onto AROS's
# own libraries (aros/amiga/) in place of the stand-in; the unit tests as one
# AROS program; the release archive. Included by CMakeLists.txt.

# Nothing of the C++ runtime: no exceptions, no RTTI.
set(VELTOR_AROS_CXX_FLAGS -fno-exceptions -fno-rtti)

set(VELTOR_AROS_SUBSYSTEMS diag driver time ntp discipline net)
foreach(sub ${VELTOR_AROS_SUBSYSTEMS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${sub}/*.cpp)
  # The simulator's driver runs on Linux only.
  list(FILTER srcs EXCLUDE REGEX "/(main_sim|sim_course|sim_options)\\.cpp$")
  add_library(veltor_${sub} STATIC ${srcs})
  target_compile_options(veltor_${sub} PRIVATE ${VELTOR_AROS_CXX_FLAGS})
endforeach()

file(GLOB AROS_AMIGA_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/aros/amiga/*.cpp)
list(FILTER AROS_AMIGA_SRCS EXCLUDE REGEX "/startup\\.cpp$")
add_library(aros_amiga STATIC ${AROS_AMIGA_SRCS})
target_compile_options(aros_amiga PRIVATE ${VELTOR_AROS_CXX_FLAGS})

function(veltor_aros_link target)
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group
    veltor_diag veltor_driver veltor_time veltor_ntp veltor_discipline veltor_net aros_amiga
    -Wl,--end-group m)
endfunction()

add_executable(veltor ${CMAKE_SOURCE_DIR}/aros/amiga/startup.cpp)
target_compile_options(veltor PRIVATE ${VELTOR_AROS_CXX_FLAGS})
veltor_aros_link(veltor)

# The stripped program, as it is installed and shipped.
add_custom_command(OUTPUT veltor.stripped
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o veltor.stripped $<TARGET_FILE:veltor>
  DEPENDS veltor)
add_custom_target(veltor_stripped ALL DEPENDS veltor.stripped)

# ErrOut, for the tests on AROS: runs a command with its error stream joined
# to its output, which the boot shell cannot redirect.
add_executable(errout ${CMAKE_SOURCE_DIR}/tools/aros/errout.cpp)
target_compile_options(errout PRIVATE ${VELTOR_AROS_CXX_FLAGS})

if(VELTOR_TESTS)
  include(${CMAKE_SOURCE_DIR}/cmake/ArosTests.cmake)
endif()
