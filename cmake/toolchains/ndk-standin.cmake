# A stand-in for the Android NDK's toolchain on a Debian machine, as near as is cheap: clang,
# libc++ linked statically into the plug-in (the NDK's c++_static), and the NDK's default
# compile and link flags. Everything is built against libc++ (the tests too; GoogleTest is
# built from Debian's sources, /usr/src/googletest, since Debian's libgtest is built against
# libstdc++); only the plug-in carries its C++ library inside, so it exports nothing but its
# C entry points and needs no C++ library on the device.
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/ndk-standin.cmake
# With -DTORVANEL_STANDIN_ANDROID=ON it also plays the device side of the NDK: ANDROID is set
# and jni.h comes from the JDK's include folder in place of the NDK's sysroot, so that the
# device command of the README (TORVANEL_BUILD_HOST=OFF) can be run here as written.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER clang)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++)
endif()

# The NDK's defaults (its android.toolchain.cmake and flags.cmake): position-independent code,
# stack protector, fortified libc calls, format checks, one section per function and data
# object (collected by --gc-sections), no executable stack, read-only relocations bound at
# load, and unresolved symbols an error for shared libraries.
set(_torvanel_ndk_flags "-fPIC -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections -Wformat -Werror=format-security")
set(CMAKE_C_FLAGS_INIT "${_torvanel_ndk_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_torvanel_ndk_flags} -stdlib=libc++")
set(_torvanel_ndk_link "-stdlib=libc++ -Wl,--build-id=sha1 -Wl,--gc-sections -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--fatal-warnings")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_torvanel_ndk_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_torvanel_ndk_link} -Wl,--no-undefined")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_torvanel_ndk_link}")

# c++_static: libc++ and libc++abi go into the plug-in itself (src/CMakeLists.txt reads this).
set(TORVANEL_STATIC_CXX_LIBRARY ON CACHE BOOL "Link the C++ library statically into the plug-in")
# GoogleTest from source, built with libc++ like the tests.
set(TORVANEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests' GoogleTest from")

option(TORVANEL_STANDIN_ANDROID "Play the NDK's device side: ANDROID, jni.h as from a sysroot" OFF)
if(TORVANEL_STANDIN_ANDROID)
  set(ANDROID TRUE)
  if(NOT TORVANEL_STANDIN_JNI_INCLUDE)
    file(GLOB _torvanel_jdks /usr/lib/jvm/java-17-openjdk-*/include)
    list(GET _torvanel_jdks 0 _torvanel_jdk_include)
    set(TORVANEL_STANDIN_JNI_INCLUDE ${_torvanel_jdk_include} CACHE PATH "Folder holding jni.h")
  endif()
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES
    ${TORVANEL_STANDIN_JNI_INCLUDE} ${TORVANEL_STANDIN_JNI_INCLUDE}/linux)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CMAKE_C_STANDARD_INCLUDE_DIRECTORIES})
endif()
