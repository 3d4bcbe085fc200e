# Checks that a library has the SysV hash table (DT_HASH), which Android's loader reads before
# API level 23 (a library with only the GNU table does not load there).
#   cmake -DLIBRARY=lib.so -DREADELF=readelf -P check_hash.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d failed on ${LIBRARY}")
endif()
if(NOT dynamic MATCHES "\\(HASH\\)")
  message(FATAL_ERROR "${LIBRARY} has no DT_HASH (SysV hash table)")
endif()
message(STATUS "${LIBRARY} has DT_HASH")
