# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are staged and stripped: takes the .comment
# and .note sections out of the programs as well, as Debian's dh_strip does and CMake's plain strip does not.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_HOSTTOOLS_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
