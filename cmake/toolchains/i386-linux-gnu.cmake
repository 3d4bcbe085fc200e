# 32-bit x86, the engine's Android ABI, on a Debian x86-64 machine with i386 multiarch:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i386-linux-gnu.cmake
# Needs g++-multilib and the :i386 packages of Lua, the JDK and GoogleTest (scripts/configs/i386
# installs them). Everything is built 32-bit: the plug-in, the stand-in host, the runner and the
# tests, which run in the 32-bit JVM.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()

# Android's x86 ABI: SSSE3, and SSE rather than x87 for floating point (so doubles are rounded
# as on a device, not kept in 80-bit registers).
set(CMAKE_C_FLAGS_INIT "-m32 -mssse3 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -mssse3 -mfpmath=sse")
# The i386 libjvm.so refers to symbols that the launcher or libc of its own build provide at
# run time; the linker is not to insist on resolving them when programs link against it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -Wl,--allow-shlib-undefined")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -Wl,--allow-shlib-undefined")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries, CMake packages and pkg-config files of the i386 architecture only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake /usr/lib/x86_64-linux-gnu/cmake/GTest)

# The 32-bit JDK: its JNI headers, libjvm.so and java.
if(NOT TORVANEL_JAVA_HOME)
  set(TORVANEL_JAVA_HOME /usr/lib/jvm/java-17-openjdk-i386 CACHE PATH "The JDK (17) to build and run against")
endif()
