# -DPROGRAM --version prints "-DNAME -DVERSION", and -DMAN_PAGE is its
# man page, made from that program and stating the same version.
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${NAME} ${VERSION}")
  message(FATAL_ERROR "${PROGRAM} --version: '${out}' (exit ${rc}), not '${NAME} ${VERSION}'")
endif()
if(NOT EXISTS ${MAN_PAGE})
  message(FATAL_ERROR "no man page ${MAN_PAGE}")
endif()
execute_process(COMMAND gzip -dc ${MAN_PAGE} OUTPUT_VARIABLE page RESULT_VARIABLE rc)
string(TOUPPER "${NAME}" upper)
string(FIND "${page}" ".TH ${upper} " th)
string(FIND "${page}" "${VERSION}" version_at)
string(FIND "${page}" "\\-\\-version" option_at)
if(NOT rc EQUAL 0 OR th EQUAL -1 OR version_at EQUAL -1 OR option_at EQUAL -1)
  message(FATAL_ERROR "${MAN_PAGE} is not the man page of ${NAME} ${VERSION}")
endif()
