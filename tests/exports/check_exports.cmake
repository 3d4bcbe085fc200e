# Checks that libtorvanel.so exports exactly the plug-in's own entry points.
#   cmake -DLIBRARY=path/to/libtorvanel.so -DNM=nm -P check_exports.cmake
set(expected
  JNI_OnLoad
  Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua
  g_pluginMain)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(exported "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line ${lines})
  # "<address> <type> <name>"; the version node of the version script shows as type A.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
list(SORT exported)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "libtorvanel.so exports [${exported}], expected exactly [${expected}]")
endif()
message(STATUS "exports: ${exported}")
