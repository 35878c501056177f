# What a release holds, from the install rules: on Windows a zip of the module,
# the programs, host.h, the docs and examples; natively a Debian package and a
# tarball of the programs with their manuals. Each package has a README of its
# own, for the people who receive it.
set(CPACK_PACKAGE_NAME dravink)
set(CPACK_PACKAGE_VENDOR "Dravink")
set(CPACK_PACKAGE_CONTACT "Dravink maintainers <maintainers@dravink.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fuel-dispenser driver: command-line host and dispenser simulator")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git")

# Two builds of one commit give the same bytes: every time in a package is the
# commit's (SOURCE_DATE_EPOCH, from git unless given), and no build path
# reaches a binary.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(DRAVINK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE DRAVINK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_rc)
  if(NOT git_rc EQUAL 0 OR NOT DRAVINK_SOURCE_DATE_EPOCH)
    set(DRAVINK_SOURCE_DATE_EPOCH 0)
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${DRAVINK_SOURCE_DATE_EPOCH})  # string(TIMESTAMP) below reads it
string(TIMESTAMP DRAVINK_SOURCE_DATE "%Y-%m-%d" UTC)
set(CPACK_DRAVINK_SOURCE_DATE_EPOCH ${DRAVINK_SOURCE_DATE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CPackFixedTimes.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackGenerators.cmake)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(made ${CMAKE_BINARY_DIR}/packaging)

# The manuals: hand-written troff, with the version and date of the sources.
foreach(program dravink dravink-sim)
  configure_file(${packaging}/man/${program}.1 ${made}/${program}.1 @ONLY)
endforeach()

if(WIN32)
  install(TARGETS Dravink RUNTIME DESTINATION . LIBRARY DESTINATION .)
  install(TARGETS dravink RUNTIME DESTINATION .)
  if(TARGET dravink-sim)
    install(TARGETS dravink-sim RUNTIME DESTINATION .)
  endif()
  install(FILES include/dravink/host.h include/dravink/Dravink.pas DESTINATION include/dravink)
  configure_file(${packaging}/README.windows.md ${made}/README.md @ONLY)
  install(FILES ${made}/README.md CHANGELOG.md DESTINATION .)
  # The documents for the package's readers; windows-host.md and performance.md are about the
  # sources and their measurements, and stay with them.
  set(DRAVINK_ZIP_DOCS docs/reference.md docs/protocol.md docs/host-integration.md
                       docs/simulator.md docs/monitor.md docs/glossary.md)
  install(FILES ${DRAVINK_ZIP_DOCS} docs/init-dialog.png docs/report.png DESTINATION docs)
  # The manuals as plain text, for a reader without man.
  find_program(GROFF groff)
  if(GROFF)
    set(texts)
    foreach(program dravink dravink-sim)
      add_custom_command(OUTPUT ${made}/${program}.txt
        COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DIN=${made}/${program}.1
                -DOUT=${made}/${program}.txt -P ${packaging}/man_text.cmake
        DEPENDS ${made}/${program}.1 ${packaging}/man_text.cmake
        COMMENT "The manual of ${program} as text" VERBATIM)
      list(APPEND texts ${made}/${program}.txt)
    endforeach()
    add_custom_target(dravink_man_texts ALL DEPENDS ${texts})
    install(FILES ${texts} DESTINATION docs)
  else()
    message(WARNING "groff not found: the zip carries no manuals")
  endif()
  # The example as a host developer builds it from the unpacked folder.
  install(FILES examples/minimal_host.c ${packaging}/examples/CMakeLists.txt
                ${packaging}/examples/mingw-i686.cmake DESTINATION examples)
  install(FILES examples/pascal/pascal_host.pas examples/pascal/ComPorts.pas
          DESTINATION examples/pascal)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dravink-${PROJECT_VERSION}-win32)
else()
  include(GNUInstallDirs)
  install(TARGETS dravink dravink-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dravink)
  find_program(GZIP gzip)
  if(GZIP AND NOT DRAVINK_SANITIZE AND NOT DRAVINK_FUZZ)
    # gzip -n: no name or time in the header.
    set(DRAVINK_MAN_PAGES ON)
    set(pages)
    foreach(program dravink dravink-sim)
      add_custom_command(OUTPUT ${made}/man/${program}.1.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${made}/${program}.1 ${made}/man/${program}.1
        COMMAND ${GZIP} -9nf ${made}/man/${program}.1
        DEPENDS ${made}/${program}.1
        COMMENT "Man page of ${program}" VERBATIM)
      list(APPEND pages ${made}/man/${program}.1.gz)
    endforeach()
    add_custom_command(OUTPUT ${made}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DRAVINK_SOURCE_DATE_EPOCH}
              ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${made}/changelog
              "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}" -P ${packaging}/debian_changelog.cmake
      COMMAND ${GZIP} -9nf ${made}/changelog
      DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${packaging}/debian_changelog.cmake
      COMMENT "Debian changelog" VERBATIM)
    add_custom_target(dravink_man_pages ALL DEPENDS ${pages} ${made}/changelog.gz)
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${made}/changelog.gz DESTINATION ${doc_dir})
  else()
    set(DRAVINK_MAN_PAGES OFF)
  endif()
  configure_file(${packaging}/README.linux.md ${made}/README.md @ONLY)
  install(FILES ${made}/README.md docs/simulator.md docs/monitor.md docs/report.png ${packaging}/copyright
          DESTINATION ${doc_dir})
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION
      "dravink drives fuel dispensers on serial lines through the Dravink driver:
state polling, unit prices, dose presets, start and stop, running, final and
totalizer readings, a scan of the addresses on a line and a watch of many
dispensers. dravink-sim is a dispenser simulator on a serial device or a
pseudo-terminal, to try dravink or a host without a dispenser.")
  set(CPACK_PACKAGE_FILE_NAME dravink-${PROJECT_VERSION}-Linux)
endif()
include(CPack)
