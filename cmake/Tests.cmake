# Unit tests, death tests, fuzz targets, benchmarks and end-to-end tests.
#
# Every tests/<subsystem>/<name>_test.cpp is one GoogleTest program. Tests run on
# the virtual machine (aros_vm); only tests/aros/host_*_test.cpp use the host
# machine, and the test command runs them without the right to set the clock.

# GoogleTest (with GoogleMock): an installed package, where one fits the tree,
# or else a build from its sources (by default the ones Debian ships). An
# installed one is built for x86-64 without the sanitizers, so the 32-bit and
# the sanitizer trees always build their own, to match them.
set(VELTOR_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources, when no package fits")
if(NOT VELTOR_M32 AND NOT VELTOR_SANITIZE)
  find_package(GTest CONFIG QUIET)
endif()
if(GTest_FOUND AND TARGET GTest::gmock AND TARGET GTest::gtest_main)
  message(STATUS "GoogleTest: the installed package (${GTest_DIR})")
else()
  message(STATUS "GoogleTest: built from ${VELTOR_GTEST_SRC}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Built as its own project would build it: our warnings are our targets'.
  add_subdirectory(${VELTOR_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

file(GLOB_RECURSE VELTOR_TEST_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
file(GLOB_RECURSE VELTOR_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
# The AROS test program's own start (cmake/ArosTests.cmake).
list(FILTER VELTOR_TEST_SUPPORT EXCLUDE REGEX "/aros_[a-z]+\\.cpp$")
add_library(veltor_test_support STATIC ${VELTOR_TEST_SUPPORT} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
veltor_ours(veltor_test_support)
target_link_libraries(veltor_test_support PUBLIC GTest::gtest PRIVATE veltor_time aros)

foreach(src ${VELTOR_TEST_SRCS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  if(name MATCHES "^host_")
    set(machine aros_host)
  else()
    set(machine aros_vm)
  endif()
  target_link_libraries(${name} PRIVATE veltor_test_support GTest::gmock GTest::gtest_main)
  # The simulator's tests (its driver's, its network's) need its libraries.
  if(name MATCHES "^sim_")
    target_link_libraries(${name} PRIVATE veltor_sim_driver)
  endif()
  veltor_on_machine(${name} ${machine})
  # One variable only: the discovery splits a list at its semicolons. Tests
  # find the source tree from their own path (tests/support/files.h).
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VELTOR_BUILD=${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endforeach()

# Fuzz targets: clang's libFuzzer, in the sanitizer tree. Each runs for a bounded
# time over its kept regression inputs (tests/fuzz/corpus/<name>/) and a scratch
# corpus in the build tree.
if(VELTOR_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VELTOR_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs")
  file(GLOB VELTOR_FUZZ_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${VELTOR_FUZZ_SRCS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    veltor_on_machine(${name} aros_vm)
    set(kept ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set(scratch ${CMAKE_BINARY_DIR}/fuzz/${name})
    file(MAKE_DIRECTORY ${kept} ${scratch})
    add_test(NAME fuzz.${name}
      COMMAND ${name} -max_total_time=${VELTOR_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/${name}- ${scratch} ${kept})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endforeach()
endif()

# Benchmarks: built in the native tree when Google Benchmark is installed.
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT VELTOR_M32 AND NOT VELTOR_SANITIZE)
  file(GLOB_RECURSE VELTOR_BENCH_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_bench.cpp)
  foreach(src ${VELTOR_BENCH_SRCS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
    veltor_on_machine(${name} aros_vm)
  endforeach()
endif()

# End-to-end tests: scripts that drive the built programs against servers on
# loopback addresses, in the native and the 32-bit tree (the trees are tested
# one after the other, so their servers never meet).
if(NOT VELTOR_SANITIZE)
  file(GLOB VELTOR_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.sh
                                         ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.py)
  foreach(script ${VELTOR_E2E})
    get_filename_component(name ${script} NAME_WE)
    if(script MATCHES "\\.py$")
      set(runner python3)
    else()
      set(runner bash)
    endif()
    add_test(NAME e2e.${name} COMMAND ${runner} ${script})
    set_tests_properties(e2e.${name} PROPERTIES
      ENVIRONMENT "VELTOR_BUILD=${CMAKE_BINARY_DIR};VELTOR_SOURCE=${CMAKE_SOURCE_DIR}"
      TIMEOUT 900 LABELS e2e)
  endforeach()
  # The flood keeps several cores busy for seconds: it runs alone, so that it
  # upsets no other test's timing.
  if(TEST e2e.flood_test)
    set_tests_properties(e2e.flood_test PROPERTIES RUN_SERIAL TRUE)
  endif()
endif()

# The layers: no file of a layer includes from a layer above it, nothing that
# also builds for AROS includes the stand-in, and the check itself tells such
# includes from the ones that are allowed.
add_test(NAME layers.includes
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check-layers ${CMAKE_SOURCE_DIR})
add_test(NAME layers.check_layers_test
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/check_layers_test.sh)
# The built libraries likewise: none uses a symbol that only one above it
# defines, so the programs link in one pass without a link group.
add_test(NAME layers.links COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check-links ${CMAKE_BINARY_DIR})
add_test(NAME layers.check_links_test
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/check_links_test.sh)

# The build's own flags, in fresh trees configured as a user would and as the
# test command does (once, in the native tree: they configure the same way).
if(NOT VELTOR_M32 AND NOT VELTOR_SANITIZE)
  add_test(NAME tools.build_flags_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/build_flags_test.sh)
endif()

# The test command's verdict, from the results of each tree.
add_test(NAME tools.test_verdict_test COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_verdict_test.sh)
# The dependencies' install keeps chrony off as the machine's time service.
add_test(NAME tools.install_deps_test COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/install_deps_test.sh)

# The programs' footprint, in the native tree: nothing of the C++ runtime's
# exception support or demangler in the client and its virtual machine, and
# the stripped client at most 100 KB.
if(NOT VELTOR_M32 AND NOT VELTOR_SANITIZE)
  foreach(program veltor veltor-vm)
    if(TARGET ${program})
      set(limit "")
      if(program STREQUAL veltor)
        set(limit -DLIMIT=100000)
      endif()
      add_test(NAME footprint.${program}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DSTRIP=${CMAKE_STRIP}
                -DNM=${CMAKE_NM} -DOUT=${CMAKE_BINARY_DIR}/footprint/${program}.stripped ${limit}
                -P ${CMAKE_SOURCE_DIR}/cmake/footprint_check.cmake)
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/footprint)
endif()
