# Checks that each folder of src includes only folders below it. The floors, from the top down:
#   plugin > inbound, outbound > java > marshal > base
# (inbound and outbound share a floor and include neither each other). Only two headers of
# src/plugin may be included from below: plugin/global_state.h and plugin/module_functions.h,
# the process-wide state and the module table's functions, which the subsystems read. Those two
# must themselves include nothing of a folder below plugin, so that no cycle runs through them.
#
#   cmake -DSOURCE_DIR=<src> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "set SOURCE_DIR to the src folder")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(floor_base 0)
set(floor_marshal 1)
set(floor_java 2)
set(floor_outbound 3)
set(floor_inbound 3)
set(floor_plugin 4)
set(stated plugin/global_state.h plugin/module_functions.h)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(faults "")
set(count 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(NOT DEFINED floor_${folder})
    list(APPEND faults "${file}: in no known floor (add its folder to check_layers.cmake)")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[a-z_]+/[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(NOT DEFINED floor_${target} OR target STREQUAL folder)
      continue()
    endif()
    math(EXPR count "${count} + 1")
    list(FIND stated "${file}" file_is_stated)
    if(NOT file_is_stated EQUAL -1)
      list(APPEND faults "${file} includes ${included}: a stated header of src/plugin includes nothing of another folder")
    elseif(floor_${target} GREATER_EQUAL floor_${folder})
      list(FIND stated "${included}" included_is_stated)
      if(included_is_stated EQUAL -1)
        list(APPEND faults "${file} includes ${included}, which is not below ${folder}")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the floors of src:\n  ${text}")
endif()
message(STATUS "${count} includes between folders of src, each to a floor below or to a stated header")
