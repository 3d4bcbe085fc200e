# Checks that a library's first loadable segment is executable (R E, then RW), the layout the
# NDK links below API level 29 (lld's --no-rosegment), where Android's unwinder for crash
# reports does not handle a read-only segment in front of the code.
#   cmake -DLIBRARY=lib.so -DREADELF=readelf -P check_segments.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${READELF} -lW ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "  ${READELF} -l failed on ${LIBRARY}")
endif()
# "  LOAD           0x000000 0x00000000 0x00000000 0x3d78 0x3d78 R E 0x1000"
set(flags "")
string(REPLACE "\n" ";" lines "${headers}")
foreach(line ${lines})
  if(line MATCHES "^ *LOAD +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +([RWE ]+) +0x")
    string(STRIP "${CMAKE_MATCH_1}" segment)
    list(APPEND flags "${segment}")
  endif()
endforeach()
if(NOT flags)
  message(FATAL_ERROR "  ${LIBRARY} has no loadable segment")
endif()
list(GET flags 0 first)
list(JOIN flags ", " text)
if(NOT first MATCHES "E")
  message(FATAL_ERROR "  ${LIBRARY}: the first loadable segment is not executable (${text})")
endif()
message(STATUS "${LIBRARY}: loadable segments ${text}, the first executable")
