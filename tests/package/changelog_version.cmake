# The changelog's top heading is the project's version.
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
list(GET headings 0 head)
string(REGEX REPLACE "^## +([^ ]+).*" "\\1" head "${head}")
if(NOT head STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md begins with ${head}, the project is ${VERSION}")
endif()
