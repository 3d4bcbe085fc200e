# The plug-in built as the NDK builds it for an x86 device at API level 19, on a glibc machine
# (TORVANEL_DEVICE_STANDIN, set by cmake/toolchains/device-standin.cmake). Only the plug-in's
# own objects and library take it:
#   - Android's jni.h (TORVANEL_DEVICE_JNI_INCLUDE, Debian's android-libnativehelper-dev) in
#     place of the JDK's, with __ANDROID__ and __ANDROID_API__=19 defined;
#   - thread_local as emulated TLS, as the NDK compiles it below API level 29;
#   - libc++ and libc++abi (the i386 static libraries in TORVANEL_DEVICE_CXX_LIBRARY_DIR) and
#     the unwinder linked in, as the NDK's c++_static does, so that the library needs no C++
#     library and no libgcc_s;
#   - the first loadable segment the executable one, as the NDK links below API level 29 (lld's
#     --no-rosegment), where Android's unwinder for crash reports expects it: GNU ld's
#     equivalent is -z noseparate-code (its default on x86 puts a read-only segment first).
# Everything else (the host, the runner, the tests) is a glibc program that loads the plug-in.
# The objects are compiled against another jni.h and another C++ library than the test
# programs, so no test links them in (tests/CMakeLists.txt leaves those tests out).
set(TORVANEL_DEVICE_API_LEVEL 19 CACHE STRING "The API level the device stand-in builds for")
set(TORVANEL_DEVICE_JNI_INCLUDE /usr/include/android/nativehelper CACHE PATH
  "Folder holding Android's jni.h")
set(TORVANEL_DEVICE_CXX_LIBRARY_DIR ${PROJECT_SOURCE_DIR}/build-deps/libcxx-i386/lib CACHE PATH
  "Folder holding the i386 libc++.a and libc++abi.a linked into the plug-in")

if(NOT EXISTS ${TORVANEL_DEVICE_JNI_INCLUDE}/jni.h)
  message(FATAL_ERROR "TORVANEL_DEVICE_JNI_INCLUDE, ${TORVANEL_DEVICE_JNI_INCLUDE}, has no jni.h "
    "(Debian's android-libnativehelper-dev; scripts/install-deps device installs it)")
endif()
foreach(archive libc++.a libc++abi.a)
  if(NOT EXISTS ${TORVANEL_DEVICE_CXX_LIBRARY_DIR}/${archive})
    message(FATAL_ERROR "TORVANEL_DEVICE_CXX_LIBRARY_DIR, ${TORVANEL_DEVICE_CXX_LIBRARY_DIR}, has "
      "no ${archive} (scripts/install-deps device unpacks the i386 one there)")
  endif()
endforeach()

# The compile side, for one of the plug-in's object libraries.
function(torvanel_device_objects target)
  target_include_directories(${target} BEFORE PRIVATE ${TORVANEL_DEVICE_JNI_INCLUDE})
  target_compile_definitions(${target} PRIVATE
    __ANDROID__ __ANDROID_API__=${TORVANEL_DEVICE_API_LEVEL})
  target_compile_options(${target} PRIVATE -stdlib=libc++ -femulated-tls)
endfunction()

# The link side, for the plug-in.
function(torvanel_device_library target)
  target_link_options(${target} PRIVATE -nostdlib++ -static-libgcc)
  if(TORVANEL_DEVICE_API_LEVEL LESS 29)
    target_link_options(${target} PRIVATE "LINKER:-z,noseparate-code")
  endif()
  target_link_libraries(${target} PRIVATE
    ${TORVANEL_DEVICE_CXX_LIBRARY_DIR}/libc++.a ${TORVANEL_DEVICE_CXX_LIBRARY_DIR}/libc++abi.a)
endfunction()
