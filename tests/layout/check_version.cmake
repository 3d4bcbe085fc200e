# Checks that the version a user reads is the project's (VERSION, as the top CMakeLists.txt
# states it): the newest section of CHANGELOG.md, and the README's Maven coordinates and Lua
# _VERSION.
#   cmake -DSOURCE_DIR=. -DVERSION=1.0.4 -P check_version.cmake
cmake_minimum_required(VERSION 3.20)

file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
if(NOT changelog MATCHES "\n## ([^\n]*)\n")
  message(FATAL_ERROR "CHANGELOG.md has no section")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "the newest section of CHANGELOG.md is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()

file(READ ${SOURCE_DIR}/README.md readme)
set(failures "")
foreach(text "implementation(\"com.vantrixstudio.android.plugins:torvanel:"
             "`torvanel._VERSION`, `\"Torvanel ")
  string(REGEX REPLACE "([][.*+?()^$\\])" "\\\\\\1" pattern "${text}")
  string(REGEX MATCHALL "${pattern}[0-9][0-9.]*" found "${readme}")
  if(NOT found)
    list(APPEND failures "README.md has no ${text}...")
  endif()
  foreach(match ${found})
    string(LENGTH "${text}" length)
    string(SUBSTRING "${match}" ${length} -1 version)
    if(NOT version STREQUAL VERSION)
      list(APPEND failures "README.md: ${text}${version}, not ${VERSION}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "  ${text}")
endif()
message(STATUS "CHANGELOG.md and README.md state version ${VERSION}")
