# The unit tests on AROS: the system's tests that need neither a second
# process (death tests) nor the stand-in's insides, built into one AROS
# program with GoogleTest, booted in QEMU and read back from the serial log.
# The files the tests read from the source tree go into the boot with them.
set(VELTOR_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
add_library(aros_gtest STATIC ${VELTOR_GTEST_SRC}/googletest/src/gtest-all.cc)
target_include_directories(aros_gtest SYSTEM PUBLIC
  ${VELTOR_GTEST_SRC}/googletest/include ${VELTOR_GTEST_SRC}/googlemock/include
  ${VELTOR_GTEST_SRC}/googletest)
target_compile_definitions(aros_gtest PUBLIC GTEST_HAS_PTHREAD=0)

# The test files that run on AROS: every tests/.../*_test.cpp, unless it says
# why it cannot in a line of its own, "// Not on AROS: <why>" (it tests the
# stand-in itself, or needs a second process, the test server or the host's
# resolver). A new test file runs here without being named; the lines are
# read again whenever a test file changes.
file(GLOB_RECURSE all_test_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(SORT all_test_files)
set(VELTOR_AROS_TEST_FILES)
foreach(file ${all_test_files})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
  file(STRINGS ${CMAKE_SOURCE_DIR}/${file} why REGEX "^// Not on AROS: ." LIMIT_COUNT 1)
  if(NOT why)
    list(APPEND VELTOR_AROS_TEST_FILES ${file})
  endif()
endforeach()
set(srcs tests/support/fake_clock.cpp tests/support/files.cpp tests/support/aros_main.cpp)
list(APPEND srcs ${VELTOR_AROS_TEST_FILES})
list(TRANSFORM srcs PREPEND ${CMAKE_SOURCE_DIR}/)
add_executable(veltor_tests ${srcs})
# Death tests need a second process, which AROS does not make: they are built
# as tests that are not supported here, and left out of the run.
target_compile_options(veltor_tests PRIVATE
  -include ${CMAKE_SOURCE_DIR}/tests/support/no_death_tests.h)
target_link_libraries(veltor_tests PRIVATE aros_gtest)
# An AROS program is a relocatable link, which keeps every template's section
# group apart: 10,893 sections here, where the client has 21. AROS's loader
# compares section names for each section, so each run spent 1.6 s loading
# (0.1 s with the groups placed as in a final link, 1,000 sections), and when
# the loading process's stack shared a page with code the emulator had
# translated, every write there took the emulator's code-invalidation path
# and the load took minutes.
target_link_options(veltor_tests PRIVATE -Wl,--force-group-allocation)
veltor_on_aros(veltor_tests)

# One run of the program per test file, each in a process of its own.
add_test(NAME aros.unit_tests
  COMMAND ${CMAKE_SOURCE_DIR}/tools/aros-unit-tests ${VELTOR_AROS_KIT_DIR}
          $<TARGET_FILE:veltor_tests> $<TARGET_FILE:errout> ${CMAKE_BINARY_DIR}/aros-unit-tests
          ${CMAKE_SOURCE_DIR} ${VELTOR_AROS_TEST_FILES})
# One QEMU at a time: under software emulation two guests would slow each
# other's clocks and time limits. The boot's own limit is 150 s (it takes
# about 12 s); this one adds the making of the boot image.
set_tests_properties(aros.unit_tests PROPERTIES TIMEOUT 240 LABELS aros RESOURCE_LOCK qemu)

# The release archive: its files and their modes, its readme, where they copy
# the program from.
add_test(NAME aros.archive
  COMMAND ${CMAKE_SOURCE_DIR}/tools/aros-check-archive ${VELTOR_ARCHIVE} ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(aros.archive PROPERTIES LABELS aros)

# The shipped program's footprint, as on Linux: no C++ runtime, and at most
# 100 KB as it is shipped.
add_test(NAME footprint.veltor
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:veltor> -DNM=${CMAKE_NM}
          -DSTRIPPED=${CMAKE_BINARY_DIR}/veltor.stripped -DLIMIT=100000
          -P ${CMAKE_SOURCE_DIR}/cmake/footprint_check.cmake)

# HexOut, for the end-to-end test: a file as hexadecimal lines, which the
# serial log carries unchanged.
add_executable(hexout ${CMAKE_SOURCE_DIR}/tools/aros/hexout.cpp)
veltor_ours(hexout)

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
# It takes about 11 minutes, 10 of them the run that keeps the clock; the
# boot's limit is 1800 s.
set_tests_properties(aros.e2e PROPERTIES TIMEOUT 2400 LABELS aros RUN_SERIAL ON RESOURCE_LOCK qemu)

# The layers and the seam, as in the Linux trees: the AROS build is the one a
# stand-in header in the system would break.
add_test(NAME layers.includes
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check-layers ${CMAKE_SOURCE_DIR})
add_test(NAME layers.check_layers_test
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/check_layers_test.sh)

# Every kind of run gives back all the memory it took: one boot runs each kind
# several times over against a chronyd and compares the free memory it loses
# with a control's.
add_test(NAME aros.memory
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/aros/memory_test.sh ${VELTOR_AROS_KIT_DIR}
          ${CMAKE_BINARY_DIR}/veltor.stripped $<TARGET_FILE:veltor> $<TARGET_FILE:errout>
          ${CMAKE_BINARY_DIR}/aros-memory)
set_tests_properties(aros.memory PROPERTIES TIMEOUT 1800 LABELS aros RUN_SERIAL ON
                     RESOURCE_LOCK qemu)
