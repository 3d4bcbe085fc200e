# The Lua the plug-in is built against, as the interface target torvanel_lua.
#   TORVANEL_LUA=lua5.1 (default) or luajit: Debian's liblua5.1-0-dev or libluajit-5.1-dev,
#     found by their pkg-config names (through the toolchain's pkg-config search path, so the
#     i386 build finds the i386 packages).
#   TORVANEL_LUA_INCLUDE_DIR and TORVANEL_LUA_LIBRARY: the engine's own headers and liblua.so
#     on a device, or another Lua 5.1 on the desktop (the sanitizer configuration's Lua with its
#     API checks on, scripts/lua-apicheck); when both are set, pkg-config is not asked. Off
#     Android the programs find that library through a run path to its folder.
# LuaJIT 2.1 keeps the Lua 5.1 C API; TORVANEL_LUA_IS_LUAJIT tells the tests which one runs.
include(${CMAKE_CURRENT_LIST_DIR}/LinkByName.cmake)
if(TARGET torvanel_lua)
  return()
endif()

set(TORVANEL_LUA "lua5.1" CACHE STRING "The Lua to build against: lua5.1 or luajit")
set_property(CACHE TORVANEL_LUA PROPERTY STRINGS lua5.1 luajit)
set(TORVANEL_LUA_INCLUDE_DIR "" CACHE PATH "Directory holding lua.h (the engine's Lua 5.1 headers)")
set(TORVANEL_LUA_LIBRARY "" CACHE FILEPATH "The engine's Lua shared library (liblua.so)")

add_library(torvanel_lua INTERFACE)
if(TORVANEL_LUA_INCLUDE_DIR AND TORVANEL_LUA_LIBRARY)
  target_include_directories(torvanel_lua INTERFACE ${TORVANEL_LUA_INCLUDE_DIR})
  torvanel_link_by_name(torvanel_lua INTERFACE ${TORVANEL_LUA_LIBRARY})
  if(NOT ANDROID)
    get_filename_component(_torvanel_lua_libdir ${TORVANEL_LUA_LIBRARY} DIRECTORY)
    target_link_options(torvanel_lua INTERFACE "-Wl,-rpath,${_torvanel_lua_libdir}")
  endif()
else()
  if(NOT TORVANEL_LUA MATCHES "^(lua5\\.1|luajit)$")
    message(FATAL_ERROR "TORVANEL_LUA must be lua5.1 or luajit, not '${TORVANEL_LUA}'")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TORVANEL_LUA_PC REQUIRED IMPORTED_TARGET ${TORVANEL_LUA})
  target_link_libraries(torvanel_lua INTERFACE PkgConfig::TORVANEL_LUA_PC)
endif()
if(TORVANEL_LUA STREQUAL "luajit")
  set(TORVANEL_LUA_IS_LUAJIT 1)
else()
  set(TORVANEL_LUA_IS_LUAJIT 0)
endif()
