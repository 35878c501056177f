# Makes one package with cpack into a folder of its own (no build of its own
# beside a running one) and unpacks it into a fresh folder.
# -DCPACK_CONFIG -DGENERATOR -DOUT -DNAME (the file name expected) -DUNPACK
file(REMOVE_RECURSE ${OUT} ${UNPACK})
file(MAKE_DIRECTORY ${OUT} ${UNPACK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${CPACK_CONFIG} -G ${GENERATOR} -B ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack -G ${GENERATOR} failed: ${rc}")
endif()
file(GLOB made LIST_DIRECTORIES false RELATIVE ${OUT} ${OUT}/*.zip ${OUT}/*.deb ${OUT}/*.tar.gz)
if(NOT made STREQUAL NAME)
  message(FATAL_ERROR "cpack made '${made}', not '${NAME}'")
endif()
if(NAME MATCHES "\\.deb$")
  execute_process(COMMAND dpkg -x ${OUT}/${NAME} ${UNPACK} RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${OUT}/${NAME} WORKING_DIRECTORY ${UNPACK}
                  RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} does not unpack: ${rc}")
endif()
