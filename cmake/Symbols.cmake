# The device library as an app ships it: linked with a build id, then stripped of its debug
# information and local symbols (--strip-unneeded), while the unstripped library, of the same
# build id, stays beside it as lib/symbols/<abi>/libtorvanel.so for symbolicating a device's
# crash reports (`ndk-stack -sym lib/symbols/<abi>`). The stripped one is the target's file,
# lib/libtorvanel.so, which the AAR takes. On in a device build (ANDROID, as the NDK's toolchain
# sets it, or the AAR asked for with -DTORVANEL_AAR=ON); included by src/CMakeLists.txt once
# the plug-in's target exists.
if(ANDROID_ABI)
  set(_torvanel_abi_default ${ANDROID_ABI})
else()
  set(_torvanel_abi_default x86)
endif()
set(TORVANEL_AAR_ABI ${_torvanel_abi_default} CACHE STRING
  "The ABI of the device library: its folder in torvanel.aar (jni/<abi>) and in lib/symbols")

if(ANDROID OR TORVANEL_AAR)
  set(_torvanel_strip_default ON)
else()
  set(_torvanel_strip_default OFF)
endif()
option(TORVANEL_STRIP "Strip lib/libtorvanel.so, keeping its symbols in lib/symbols/<abi>"
  ${_torvanel_strip_default})
if(NOT TORVANEL_STRIP)
  return()
endif()
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "TORVANEL_STRIP needs a strip program (CMAKE_STRIP)")
endif()

set(TORVANEL_SYMBOLS_FILE ${CMAKE_BINARY_DIR}/lib/symbols/${TORVANEL_AAR_ABI}/libtorvanel.so
  CACHE INTERNAL "The unstripped device library")
get_filename_component(_torvanel_symbols_dir ${TORVANEL_SYMBOLS_FILE} DIRECTORY)
# The build id ties a crash report's frames to the symbols file (the NDK's toolchain passes
# the same option; it is repeated here for any other linker).
target_link_options(torvanel PRIVATE "LINKER:--build-id=sha1")
add_custom_command(TARGET torvanel POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_torvanel_symbols_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:torvanel> ${TORVANEL_SYMBOLS_FILE}
  COMMAND ${CMAKE_STRIP} --strip-unneeded $<TARGET_FILE:torvanel>
  COMMENT "Stripping libtorvanel.so, its symbols kept in lib/symbols/${TORVANEL_AAR_ABI}"
  VERBATIM)
