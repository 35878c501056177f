# A manual page as plain UTF-8 text (-DGROFF -DIN -DOUT), for a reader
# without man: no bold, underline or colour sequences.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou ${IN} OUTPUT_FILE ${OUT}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR err)
  message(FATAL_ERROR "groff on ${IN}: ${rc} ${err}")
endif()
