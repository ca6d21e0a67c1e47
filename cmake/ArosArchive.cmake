# Writes the release archive (run by the package_aros target with cmake -P):
# STAGE/veltor/ holds the program, its texts and the licence (LICENSE), ARCHIVE
# is their LHA archive, whose members then get their modes (tools/lha-modes):
# the program 755, the texts 644.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/veltor)
file(COPY_FILE ${STRIPPED} ${STAGE}/veltor/veltor)
file(COPY_FILE ${LICENSE} ${STAGE}/veltor/LICENSE)
file(SIZE ${STRIPPED} VELTOR_SIZE)
set(VELTOR_RELEASE ${RELEASE})
configure_file(${DOCS}/veltor.readme.in ${STAGE}/veltor/veltor.readme @ONLY)
configure_file(${DOCS}/veltor.txt ${STAGE}/veltor/veltor.txt @ONLY)
file(REMOVE ${ARCHIVE})
execute_process(COMMAND jlha c2q ${ARCHIVE} veltor/veltor veltor/veltor.readme veltor/veltor.txt
                        veltor/LICENSE
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${ARCHIVE})
  message(FATAL_ERROR "jlha could not write ${ARCHIVE}")
endif()
execute_process(COMMAND python3 ${MODES} ${ARCHIVE} veltor/veltor=755 RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${ARCHIVE})
  message(FATAL_ERROR "the modes of ${ARCHIVE} could not be set")
endif()
