# Every file of -DFILES (a ;-list of paths relative to -DROOT) is there and
# not empty.
foreach(f ${FILES})
  if(NOT EXISTS ${ROOT}/${f})
    message(SEND_ERROR "missing from the package: ${f}")
  else()
    file(SIZE ${ROOT}/${f} size)
    if(size EQUAL 0)
      message(SEND_ERROR "empty in the package: ${f}")
    endif()
  endif()
endforeach()
