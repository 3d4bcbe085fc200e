# Checks that each folder of src includes only folders below it. The floors, from the top down:
#   plugin > inbound, outbound > jni > marshal > state > base
# (inbound and outbound share a floor and include neither each other). There is no exception:
# the top floor, plugin, only composes what is below it.
#
#   cmake -DSOURCE_DIR=<src> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "set SOURCE_DIR to the src folder")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(floor_base 0)
set(floor_state 1)
set(floor_marshal 2)
set(floor_jni 3)
set(floor_outbound 4)
set(floor_inbound 4)
set(floor_plugin 5)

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
    if(floor_${target} GREATER_EQUAL floor_${folder})
      list(APPEND faults "${file} includes ${included}, which is not below ${folder}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the floors of src:\n  ${text}")
endif()
message(STATUS "${count} includes between folders of src, each to a floor below")
