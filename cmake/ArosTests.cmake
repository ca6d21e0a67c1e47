# The unit tests on AROS: the system's tests that need neither a second
# process (death tests) nor the stand-in's insides, built into one AROS
# program with GoogleTest, booted in QEMU and read back from the serial log.
set(VELTOR_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
add_library(aros_gtest STATIC ${VELTOR_GTEST_SRC}/googletest/src/gtest-all.cc)
target_include_directories(aros_gtest SYSTEM PUBLIC
  ${VELTOR_GTEST_SRC}/googletest/include ${VELTOR_GTEST_SRC}/googlemock/include
  ${VELTOR_GTEST_SRC}/googletest)
target_compile_definitions(aros_gtest PUBLIC GTEST_HAS_PTHREAD=0)
target_compile_options(aros_gtest PRIVATE -w -Wno-error)

# The test files that run on AROS. The others test the stand-in itself, or
# need the test server, the virtual machine or the host's resolver table.
set(VELTOR_AROS_TEST_FILES
  tests/aros/dos_lines_test.cpp
  tests/diag/ocx_stdio_test.cpp tests/diag/param_test.cpp
  tests/discipline/combine_delta_test.cpp tests/discipline/discipline_params_test.cpp
  tests/discipline/ntp_filter_test.cpp tests/discipline/pll_std_test.cpp
  tests/driver/mem_test.cpp
  tests/net/apoll_test.cpp tests/net/suckaddr_test.cpp tests/net/udp_test.cpp
  tests/ntp/ntp_packet_test.cpp tests/ntp/ntp_tools_test.cpp
  tests/time/time_stuff_test.cpp tests/time/time_sim_test.cpp tests/time/todo_test.cpp
  tests/time/tz_test.cpp)
set(srcs tests/support/fake_clock.cpp tests/support/files.cpp tests/support/aros_main.cpp)
list(APPEND srcs ${VELTOR_AROS_TEST_FILES})
list(TRANSFORM srcs PREPEND ${CMAKE_SOURCE_DIR}/)
add_executable(veltor_tests ${srcs})
# Death tests need a second process, which AROS does not make: they are built
# as tests that are not supported here, and left out of the run.
target_compile_options(veltor_tests PRIVATE
  -include ${CMAKE_SOURCE_DIR}/tests/support/no_death_tests.h)
target_link_libraries(veltor_tests PRIVATE aros_gtest)
veltor_on_aros(veltor_tests)

# One run of the program per test file, each in a process of its own.
add_test(NAME aros.unit_tests
  COMMAND ${CMAKE_SOURCE_DIR}/tools/aros-unit-tests ${VELTOR_AROS_KIT_DIR}
          $<TARGET_FILE:veltor_tests> $<TARGET_FILE:errout> ${CMAKE_BINARY_DIR}/aros-unit-tests
          ${CMAKE_SOURCE_DIR} ${VELTOR_AROS_TEST_FILES})
# One QEMU at a time: under software emulation two guests would slow each
# other's clocks and time limits. The limits leave room for the minutes-long
# stalls that a guest under software emulation now and then has.
set_tests_properties(aros.unit_tests PROPERTIES TIMEOUT 1800 LABELS aros RESOURCE_LOCK qemu)

# The release archive lists cleanly, with its three files.
add_test(NAME aros.archive COMMAND ${CMAKE_SOURCE_DIR}/tools/aros-check-archive ${VELTOR_ARCHIVE})
set_tests_properties(aros.archive PROPERTIES LABELS aros)

# HexOut, for the end-to-end test: a file as hexadecimal lines, which the
# serial log carries unchanged.
add_executable(hexout ${CMAKE_SOURCE_DIR}/tools/aros/hexout.cpp)

# The client on AROS, end to end: one boot runs every scenario against a
# chronyd in the boot's own namespace; the command line's outputs are compared
# with the Linux build's in VELTOR_NATIVE_DIR.
set(VELTOR_NATIVE_DIR ${CMAKE_SOURCE_DIR}/build/native CACHE PATH
    "The Linux build whose veltor-vm the AROS outputs are compared with")
add_test(NAME aros.e2e
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/aros/e2e_test.sh ${VELTOR_AROS_KIT_DIR}
          ${CMAKE_BINARY_DIR}/veltor.stripped $<TARGET_FILE:errout> $<TARGET_FILE:hexout>
          ${VELTOR_NATIVE_DIR}
          ${CMAKE_BINARY_DIR}/aros-e2e)
# Alone, so that no other emulator takes the CPU from the guest's clock readings.
set_tests_properties(aros.e2e PROPERTIES TIMEOUT 2400 LABELS aros RUN_SERIAL ON RESOURCE_LOCK qemu)
