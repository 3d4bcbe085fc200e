# Lua 5.1: Debian's liblua5.1-0-dev here; on a device the engine ships liblua.so and the
# caller points TORVANEL_LUA_INCLUDE_DIR / TORVANEL_LUA_LIBRARY at it.
set(TORVANEL_LUA_INCLUDE_DIR "" CACHE PATH "Directory holding lua.h for Lua 5.1")
set(TORVANEL_LUA_LIBRARY "" CACHE FILEPATH "The Lua 5.1 shared library to link against")
if(NOT TORVANEL_LUA_INCLUDE_DIR OR NOT TORVANEL_LUA_LIBRARY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
  add_library(torvanel_lua INTERFACE)
  target_link_libraries(torvanel_lua INTERFACE PkgConfig::LUA51)
else()
  add_library(torvanel_lua INTERFACE)
  target_include_directories(torvanel_lua INTERFACE ${TORVANEL_LUA_INCLUDE_DIR})
  target_link_libraries(torvanel_lua INTERFACE ${TORVANEL_LUA_LIBRARY})
endif()

# JNI headers. On Android the NDK's sysroot supplies jni.h; on the desktop the JDK does.
if(ANDROID)
  add_library(torvanel_jni_headers INTERFACE)
else()
  find_package(JNI REQUIRED)
  add_library(torvanel_jni_headers INTERFACE)
  target_include_directories(torvanel_jni_headers INTERFACE ${JNI_INCLUDE_DIRS})
  # The embedded JVM used by the runner, the tests and the benchmarks.
  add_library(torvanel_jvm INTERFACE)
  target_include_directories(torvanel_jvm INTERFACE ${JNI_INCLUDE_DIRS})
  target_link_libraries(torvanel_jvm INTERFACE ${JAVA_JVM_LIBRARY})
  get_filename_component(TORVANEL_JVM_LIBDIR ${JAVA_JVM_LIBRARY} DIRECTORY)
  set_property(TARGET torvanel_jvm PROPERTY INTERFACE_LINK_OPTIONS "-Wl,-rpath,${TORVANEL_JVM_LIBDIR}")
endif()
