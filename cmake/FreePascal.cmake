# Pascal programs for i386-win32, built by a Free Pascal cross compiler that
# scripts/fpc_win32.sh makes from Debian's fpc and fpc-source (seconds, kept
# under build/ across presets and clean builds). Sets DRAVINK_FPC when that
# is possible; dravink_pascal_program then builds a program. Included by
# each folder that builds one.
find_program(DRAVINK_PPCX64 ppcx64)
set(DRAVINK_FPC OFF)
if(DRAVINK_PPCX64)
  execute_process(COMMAND ${DRAVINK_PPCX64} -iV OUTPUT_VARIABLE fpc_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS /usr/share/fpcsrc/${fpc_version}/rtl/win32/system.pp)
    set(DRAVINK_FPC ON)
  endif()
endif()
if(NOT DRAVINK_FPC)
  message(WARNING "Free Pascal (fpc) or its sources (fpc-source) not found: "
                  "the Pascal unit's programs and tests are not built")
  return()
endif()

set(DRAVINK_FPC_DIR ${PROJECT_SOURCE_DIR}/build/fpc-win32
    CACHE PATH "Where the Free Pascal cross compiler for i386-win32 is built and kept")
set(DRAVINK_PPCROSS ${DRAVINK_FPC_DIR}/bin/ppcross386 CACHE INTERNAL "The cross compiler")
# Runs every build: the script returns at once when its build is current.
if(NOT TARGET fpc_win32)
  add_custom_target(fpc_win32
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fpc_win32.sh ${DRAVINK_FPC_DIR}
    BYPRODUCTS ${DRAVINK_FPC_DIR}/stamp
    COMMENT "Free Pascal cross compiler for i386-win32"
    VERBATIM)
endif()

# The compiler's command line for i386-win32, the MinGW binutils linking;
# warnings stop it. The unit comes from include/dravink.
set(DRAVINK_FPC_FLAGS -n -Twin32 -Pi386 -XPi686-w64-mingw32- -Fu${DRAVINK_FPC_DIR}/units/i386-win32
    -Fu${PROJECT_SOURCE_DIR}/include/dravink -vwn -Sew)

# dravink_pascal_program(TARGET SOURCE MODE OUTPUT_DIR [UNITS dirs...]
#                        [DEPENDS files...]): TARGET.exe in OUTPUT_DIR from
# SOURCE, the unit and the program compiled in MODE (delphi, objfpc), other
# units found in UNITS.
function(dravink_pascal_program target source mode dir)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "UNITS;DEPENDS")
  list(TRANSFORM arg_UNITS PREPEND -Fu)
  get_filename_component(source ${source} ABSOLUTE)
  set(exe ${dir}/${target}.exe)
  set(units ${CMAKE_CURRENT_BINARY_DIR}/${target}.units)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${units} ${dir}
    COMMAND ${DRAVINK_PPCROSS} ${DRAVINK_FPC_FLAGS} -M${mode} ${arg_UNITS} -FU${units} -o${exe} ${source}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/include/dravink/Dravink.pas ${DRAVINK_FPC_DIR}/stamp
            ${arg_DEPENDS}
    COMMENT "Free Pascal: ${target}.exe (mode ${mode})"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${exe})
  add_dependencies(${target} fpc_win32)
  set_target_properties(${target} PROPERTIES DRAVINK_EXE ${exe})
endfunction()
