# Run by cpack on the staged files before it packs them: every file and
# folder takes the time of the sources, so that the package does not carry
# the time of its build.
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(path ${staged} ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
  execute_process(COMMAND touch -h -d @${CPACK_DRAVINK_SOURCE_DATE_EPOCH} ${path}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot set the time of ${path}")
  endif()
endforeach()
