# Checks every quoted include of core/ against the layer table of
# layers.cmake. Run as a build step (cmake -P) before any library compiles:
#   cmake -DQN_SOURCE_DIR=<repo> -DQN_STAMP=<file> -P check_layers.cmake
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

file(GLOB_RECURSE files RELATIVE ${QN_SOURCE_DIR}/core
  ${QN_SOURCE_DIR}/core/*.h ${QN_SOURCE_DIR}/core/*.cpp ${QN_SOURCE_DIR}/core/*.inc)
set(problems "")
foreach(rel ${files})
  if(NOT rel MATCHES "^([a-z_0-9]+)/([^/]+)$")
    continue()  # main.cpp: the program, above every layer
  endif()
  set(folder ${CMAKE_MATCH_1})
  set(from ${folder})
  if(NOT from IN_LIST QN_LAYERS)
    string(APPEND problems "  core/${rel}: folder ${folder}/ is not in the layer table (cmake/layers.cmake)\n")
    continue()
  endif()
  file(STRINGS ${QN_SOURCE_DIR}/core/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]+\"([a-z_0-9]+)/([^\"/]+)\"")
      continue()  # a file beside it (".inc") or a system-style path
    endif()
    set(to_folder ${CMAKE_MATCH_1})
    set(to ${to_folder})
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT to IN_LIST QN_LAYER_${from})
      string(APPEND problems
        "  core/${rel}: includes \"${to_folder}/${CMAKE_MATCH_2}\" (layer ${to}); layer ${from} may use only: ${QN_LAYER_${from}}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Upward include across the core's layers (see cmake/layers.cmake):\n${problems}")
endif()
file(WRITE ${QN_STAMP} "ok\n")
