# Checks that a library's C++ code was compiled against Android's jni.h, not the JDK's: the two
# name the environment's type differently (_JNIEnv and JNIEnv_), and the library's own symbols
# (its symbol table, not the dynamic one) carry that name in their signatures.
#   cmake -DLIBRARY=lib.so -DNM=nm -P check_jni_header.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
# Mangled, the types are "7_JNIEnv" and "7JNIEnv_".
string(REGEX MATCHALL "7_JNIEnv" android "${symbols}")
string(REGEX MATCHALL "7JNIEnv_" jdk "${symbols}")
list(LENGTH android android_count)
list(LENGTH jdk jdk_count)
if(android_count EQUAL 0 OR NOT jdk_count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY}: ${android_count} symbols with Android's _JNIEnv, "
    "${jdk_count} with the JDK's JNIEnv_: not built against Android's jni.h alone")
endif()
message(STATUS "${LIBRARY}: ${android_count} symbols with Android's _JNIEnv, none with the JDK's")
