# Writes the release archive (run by the package_aros target with cmake -P):
# STAGE/veltor/ holds the program and its texts, ARCHIVE is their LHA archive.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/veltor)
file(COPY_FILE ${STRIPPED} ${STAGE}/veltor/veltor)
file(SIZE ${STRIPPED} VELTOR_SIZE)
set(VELTOR_RELEASE ${RELEASE})
configure_file(${DOCS}/veltor.readme.in ${STAGE}/veltor/veltor.readme @ONLY)
configure_file(${DOCS}/veltor.txt ${STAGE}/veltor/veltor.txt @ONLY)
file(REMOVE ${ARCHIVE})
execute_process(COMMAND jlha c2q ${ARCHIVE} veltor/veltor veltor/veltor.readme veltor/veltor.txt
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${ARCHIVE})
  message(FATAL_ERROR "jlha could not write ${ARCHIVE}")
endif()
