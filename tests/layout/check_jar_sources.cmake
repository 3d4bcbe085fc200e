# Every Java source of the jar's package is one that add_jar lists in java/CMakeLists.txt: javac
# would compile an unlisted one it meets on the source path, so the jar builds, while builds that
# compile the listed sources alone (the device build's check against android.jar) do not.
#   cmake -DSOURCE_DIR=. -P check_jar_sources.cmake
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(READ "${SOURCE_DIR}/java/CMakeLists.txt" lists)
string(REGEX MATCH "add_jar\\(torvanel_jar[^)]*OUTPUT_NAME" jar "${lists}")
set(package com/vantrixstudio/android/plugins/torvanel)
file(GLOB sources RELATIVE "${SOURCE_DIR}/java" "${SOURCE_DIR}/java/${package}/*.java")
set(missing "")
foreach(source IN LISTS sources)
  string(FIND "${jar}" " ${source}\n" at)
  if(at EQUAL -1)
    list(APPEND missing "${source}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "java/CMakeLists.txt's add_jar lists not: ${missing}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources, each listed")
