# The AROS build (configured with cmake/i386-aros.cmake): the client for i386
# AROS from the system's own libraries, on AROS's own libraries through the
# mapping in aros/amiga/ in place of the stand-in; the unit tests as one AROS
# program; the release archive. Included by CMakeLists.txt.

# The mapping of the AROS interface onto exec, dos, battclock.resource,
# entropy.resource and bsdsocket.library; entry.cpp is the program's entry.
veltor_folder_library(aros_amiga aros/amiga)

# A program of the system on AROS: the driver over the other subsystems, over
# the mapping.
function(veltor_on_aros target)
  veltor_ours(${target})
  target_link_libraries(${target} PRIVATE veltor_driver)
  set_target_properties(${target} PROPERTIES VELTOR_AROS_LAYER aros_amiga)
endfunction()

add_executable(veltor aros/amiga/entry.cpp)
veltor_on_aros(veltor)

# The stripped program, as it is installed and shipped. AROS loads it as a
# relocatable object and resolves its relocations itself, by no symbol's
# name: every symbol is made local first, so that the strip keeps only those
# that a relocation names (a global one it would keep whether named or not,
# some 5 KB of them). The compiler's version string, one for every object
# linked in (some 1.8 KB), goes too. Those kept then take short names
# (cmake/ArosShortNames.cmake).
add_custom_command(OUTPUT veltor.stripped
  COMMAND ${CMAKE_OBJCOPY} --wildcard --localize-symbol=* $<TARGET_FILE:veltor> veltor.local
  COMMAND ${CMAKE_STRIP} --strip-unneeded -R .comment -o veltor.stripped veltor.local
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=veltor.stripped -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
          -DMAP=veltor.renames -P ${CMAKE_SOURCE_DIR}/cmake/ArosShortNames.cmake
  DEPENDS veltor ${CMAKE_SOURCE_DIR}/cmake/ArosShortNames.cmake)
add_custom_target(veltor_stripped ALL DEPENDS veltor.stripped)

# The release archive, as AROS users get their programs: an LHA archive with
# the stripped program, its Aminet-style readme, a plain-text guide and the
# licence, named by the release (CMakeLists.txt).
set(VELTOR_ARCHIVE ${CMAKE_BINARY_DIR}/veltor-${VELTOR_RELEASE}-i386-aros.lha)
add_custom_command(OUTPUT ${VELTOR_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -DSTRIPPED=${CMAKE_BINARY_DIR}/veltor.stripped
          -DRELEASE=${VELTOR_RELEASE} -DDOCS=${CMAKE_SOURCE_DIR}/doc/aros
          -DSTAGE=${CMAKE_BINARY_DIR}/archive -DARCHIVE=${VELTOR_ARCHIVE}
          -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE -DMODES=${CMAKE_SOURCE_DIR}/tools/lha-modes
          -P ${CMAKE_SOURCE_DIR}/cmake/ArosArchive.cmake
  DEPENDS veltor_stripped ${CMAKE_BINARY_DIR}/veltor.stripped
          ${CMAKE_SOURCE_DIR}/doc/aros/veltor.readme.in ${CMAKE_SOURCE_DIR}/doc/aros/veltor.txt
          ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/tools/lha-modes
          ${CMAKE_SOURCE_DIR}/cmake/ArosArchive.cmake)
add_custom_target(package_aros ALL DEPENDS ${VELTOR_ARCHIVE})

# ErrOut, for the tests on AROS: runs a command with its error stream joined
# to its output, which the boot shell cannot redirect.
add_executable(errout tools/aros/errout.cpp)
veltor_ours(errout)

if(VELTOR_TESTS)
  enable_testing()
  include(cmake/ArosTests.cmake)
endif()
