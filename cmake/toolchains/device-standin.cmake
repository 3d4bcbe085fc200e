# A stand-in for the NDK's x86 build at API level 19, as near as a Debian x86-64 machine with
# i386 multiarch allows:
#   cmake -S . -B build-device -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/device-standin.cmake
# Everything is built 32-bit with clang and the NDK's default flags (as ndk-standin.cmake has
# them), linked with both hash tables. The plug-in itself is built as the NDK builds it
# (TORVANEL_DEVICE_STANDIN, cmake/DeviceStandin.cmake): against Android's jni.h with
# __ANDROID__ and __ANDROID_API__=19, emulated TLS, libc++ and the unwinder linked in. The
# stand-in host, the runner and the tests are built for glibc and libstdc++ as in the i386
# configuration, and load that plug-in into the 32-bit JVM.
# Needs what `scripts/install-deps device` installs and unpacks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER clang)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++)
endif()

# Android's x86 ABI (SSSE3, SSE for floating point) and the NDK's x86 realignment of the stack
# below API level 24, then the NDK's defaults: position-independent code, stack protector,
# fortified libc calls, format checks, one section per function and data object, no executable
# stack, read-only relocations bound at load, unresolved symbols an error for shared
# libraries. Android's loader reads the SysV hash table (DT_HASH) before API level 23, the GNU
# one after: both are written. The plug-in's own link options are in cmake/DeviceStandin.cmake.
set(_torvanel_device_flags "-m32 -mssse3 -mfpmath=sse -mstackrealign -fPIC -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections -Wformat -Werror=format-security")
set(CMAKE_C_FLAGS_INIT "${_torvanel_device_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_torvanel_device_flags}")
# The i386 libjvm.so refers to symbols that the launcher or libc of its own build provide at
# run time; the linker is not to insist on resolving them when programs link against it.
set(_torvanel_device_link "-m32 -Wl,--build-id=sha1 -Wl,--gc-sections -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -Wl,--fatal-warnings -Wl,--hash-style=both -Wl,--allow-shlib-undefined")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_torvanel_device_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_torvanel_device_link} -Wl,--no-undefined")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_torvanel_device_link}")

set(TORVANEL_DEVICE_STANDIN ON CACHE BOOL "Build the plug-in as the NDK builds it for API level 19")

# Libraries, CMake packages and pkg-config files of the i386 architecture only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake /usr/lib/x86_64-linux-gnu/cmake/GTest)

# The 32-bit JDK: its JNI headers (for the host and the tests), libjvm.so and java.
if(NOT TORVANEL_JAVA_HOME)
  set(TORVANEL_JAVA_HOME /usr/lib/jvm/java-17-openjdk-i386 CACHE PATH "The JDK (17) to build and run against")
endif()
