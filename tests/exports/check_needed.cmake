# Checks the libraries libtorvanel.so asks the loader for (its DT_NEEDED entries): each one a
# bare file name, so that a device's loader finds it on its own search path (a library linked
# by path without a SONAME would be recorded by the build machine's path); the engine's library
# among them; and, with FORBIDDEN (a regular expression), none that matches it.
#   cmake -DLIBRARY=path/to/libtorvanel.so -DREADELF=readelf [-DFORBIDDEN=regex] -P check_needed.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${READELF} -d ${LIBRARY}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d failed on ${LIBRARY}")
endif()

set(needed "")
string(REPLACE "\n" ";" lines "${dynamic}")
foreach(line ${lines})
  # " 0x0000000000000001 (NEEDED)             Shared library: [libvantrix.so]"
  if(line MATCHES "\\(NEEDED\\)[^[]*\\[(.*)\\]")
    list(APPEND needed "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT needed)
  message(FATAL_ERROR "${LIBRARY} has no DT_NEEDED entry")
endif()
foreach(name ${needed})
  if(name MATCHES "/")
    message(FATAL_ERROR "${LIBRARY} needs '${name}', a path rather than a library name")
  endif()
  if(FORBIDDEN AND name MATCHES "${FORBIDDEN}")
    message(FATAL_ERROR "${LIBRARY} needs '${name}', which it must not (${FORBIDDEN})")
  endif()
endforeach()
if(NOT "libvantrix.so" IN_LIST needed)
  message(FATAL_ERROR "${LIBRARY} does not need libvantrix.so by that name: [${needed}]")
endif()
message(STATUS "needed: ${needed}")
