# The tree's folders in layers, bottom first: a source may include from its
# own folder and from the layers below, never from one above or beside it.
# Inside src/ and cli/ their rooms are layered the same way. tests/, fuzz/
# and examples/ stand aside: they may use every layer.
# cmake -DROOT=<the repository> -P layers.cmake
cmake_policy(SET CMP0057 NEW)
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(folders "include" "src" "ports" "sim" "cli" "bench")
set(rooms_src "platform" "link" "driver" "commands|ui" "table" "Dravink" "win32")
# cli/'s own files (its errors) and cli/win32/ (the Windows program's resources).
set(rooms_cli "[^/]+[.](h|cpp)|win32" "module" "system" "output" "session" "commands" "program")
# ports/: the common part, then each system's folder (posix/ and win32/ never
# include each other), then linux/, which implements what posix/ declares.
set(rooms_ports "[^/]+[.](h|cpp)" "posix|win32" "linux")
# Rooms whose members are one room, not siblings: cli/'s own files and
# cli/win32/, ports/'s common part.
set(one_room "cli 0" "ports 0")

# Includes against the layers that are known and kept.
set(known
    # The benchmarks time the driver on the tests' scripted port manager.
    "bench/driver_bench.cpp -> tests/support/replying_port_manager.h"
    # The long day counts what stays of a process as the Wine tests do.
    "bench/win32/long_day.cpp -> tests/win32/footprint.h")

# The folder of path (relative to ROOT) as its index, and its room's index
# and name inside it (-1 when the folder has no rooms or path none of them).
function(place_of path out)
  string(REGEX MATCH "^[^/]+" top "${path}")
  list(FIND folders "${top}" folder)
  set(room -1)
  set(room_name "")
  if(DEFINED rooms_${top})
    # (REGEX REPLACE would take "^" again after each match.)
    string(REGEX MATCH "^[^/]+/(.*)$" whole "${path}")
    set(inside "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^([^/.]+)[/.].*" "\\1" first "${inside}")
    set(index 0)
    foreach(layer IN LISTS rooms_${top})
      if(inside MATCHES "^(${layer})$" OR first MATCHES "^(${layer})$")
        set(room ${index})
        set(room_name "${first}")
        if("${top} ${index}" IN_LIST one_room)
          set(room_name "")
        endif()
        break()
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  endif()
  set(${out} ${folder} PARENT_SCOPE)
  set(${out}_room ${room} PARENT_SCOPE)
  set(${out}_name "${room_name}" PARENT_SCOPE)
endfunction()

# The file an include names, relative to ROOT: beside the source, from the
# top, or from src/ or include/ as the build's include paths find it; empty
# for one of the system's or of the build.
function(resolve source included out)
  get_filename_component(dir "${ROOT}/${source}" DIRECTORY)
  set(${out} "" PARENT_SCOPE)
  foreach(base "${dir}" "${ROOT}" "${ROOT}/src" "${ROOT}/include")
    if(EXISTS "${base}/${included}")
      get_filename_component(found "${base}/${included}" ABSOLUTE)
      file(RELATIVE_PATH found "${ROOT}" "${found}")
      set(${out} "${found}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(sources "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(APPEND sources ${found})
endforeach()
set(wrong "")
set(used_known "")
foreach(source IN LISTS sources)
  place_of("${source}" from)
  file(STRINGS ${ROOT}/${source} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    resolve("${source}" "${included}" target)
    if(target STREQUAL "")
      continue()
    endif()
    place_of("${target}" to)
    set(up FALSE)
    if(to LESS 0 OR to GREATER from)
      set(up TRUE)
    elseif(to EQUAL from AND from_room GREATER_EQUAL 0 AND to_room GREATER_EQUAL 0)
      if(to_room GREATER from_room OR (to_room EQUAL from_room AND NOT to_name STREQUAL from_name))
        set(up TRUE)
      endif()
    endif()
    if(up)
      set(arrow "${source} -> ${target}")
      if(arrow IN_LIST known)
        list(APPEND used_known "${arrow}")
      else()
        list(APPEND wrong "${arrow}")
      endif()
    endif()
  endforeach()
endforeach()
foreach(arrow IN LISTS known)
  if(NOT arrow IN_LIST used_known)
    list(APPEND wrong "(a known exception that no longer occurs) ${arrow}")
  endif()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
list(LENGTH sources count)
list(LENGTH used_known exceptions)
message(STATUS "${count} sources, every include downward but ${exceptions} known")
