# Checks every undefined dynamic symbol of a device library against what an Android device of
# API level API_LEVEL provides: each is on the allowlist (android_imports.txt) at a level not
# above API_LEVEL (one of libdl's only with libdl.so needed), or marked there as a name that
# only the glibc stand-in imports, or defined by one of the engine's libraries
# (ENGINE_LIBRARIES: liblua, libvantrix), which the library must then need by that library's
# name. Symbol versions (@GLIBC_2.x, @LUA_5.1) are glibc's and Debian's and are left out of
# the comparison.
#   cmake -DLIBRARY=lib.so -DREADELF=readelf -DALLOWLIST=android_imports.txt -DAPI_LEVEL=19
#         "-DENGINE_LIBRARIES=liblua.so;libvantrix.so" -P check_imports.cmake
cmake_minimum_required(VERSION 3.20)

foreach(variable LIBRARY READELF ALLOWLIST API_LEVEL)
  if(NOT ${variable})
    message(FATAL_ERROR "check_imports.cmake needs -D${variable}=...")
  endif()
endforeach()

# The dynamic symbols of `library`, undefined or defined, without their versions.
function(dynamic_symbols library undefined_out defined_out)
  execute_process(COMMAND ${READELF} --dyn-syms -W ${library}
    OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} --dyn-syms failed on ${library}")
  endif()
  set(undefined "")
  set(defined "")
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line ${lines})
    # "    12: 00000000     0 FUNC    GLOBAL DEFAULT  UND malloc@GLIBC_2.0 (2)"
    if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK) +[A-Z_]+ +([A-Z0-9]+) +([^ @]+)")
      if(CMAKE_MATCH_2 STREQUAL "UND")
        list(APPEND undefined "${CMAKE_MATCH_3}")
      else()
        list(APPEND defined "${CMAKE_MATCH_3}")
      endif()
    endif()
  endforeach()
  set(${undefined_out} "${undefined}" PARENT_SCOPE)
  set(${defined_out} "${defined}" PARENT_SCOPE)
endfunction()

# What the library needs (DT_NEEDED) and, for the engine's libraries, their own names.
function(dynamic_names library needed_out soname_out)
  execute_process(COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d failed on ${library}")
  endif()
  set(needed "")
  get_filename_component(soname ${library} NAME)
  string(REPLACE "\n" ";" lines "${dynamic}")
  foreach(line ${lines})
    if(line MATCHES "\\(NEEDED\\)[^[]*\\[(.*)\\]")
      list(APPEND needed "${CMAKE_MATCH_1}")
    elseif(line MATCHES "\\(SONAME\\)[^[]*\\[(.*)\\]")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${needed_out} "${needed}" PARENT_SCOPE)
  set(${soname_out} "${soname}" PARENT_SCOPE)
endfunction()

# The allowlist: level_<symbol> is a level or "glibc"; library_<symbol> the bionic library that
# has it (the first word of <why>: libc, libm, libdl or liblog).
file(STRINGS ${ALLOWLIST} entries REGEX "^[^#]")
foreach(entry ${entries})
  if(NOT entry MATCHES "^([A-Za-z0-9_]+) +([0-9]+|glibc)( |$)")
    message(FATAL_ERROR "${ALLOWLIST}: not '<symbol> <level|glibc> <why>': '${entry}'")
  endif()
  set(symbol ${CMAKE_MATCH_1})
  set(level_${symbol} ${CMAKE_MATCH_2})
  if(entry MATCHES "^[A-Za-z0-9_]+ +[0-9]+ +(lib[a-z]+)")
    set(library_${symbol} ${CMAKE_MATCH_1})
  endif()
endforeach()

dynamic_symbols(${LIBRARY} imports unused)
dynamic_names(${LIBRARY} needed unused)
list(REMOVE_DUPLICATES imports)

set(engine_symbols "")
foreach(engine ${ENGINE_LIBRARIES})
  dynamic_names(${engine} unused engine_name)
  if(NOT engine_name IN_LIST needed)
    message(FATAL_ERROR "${LIBRARY} does not need the engine's ${engine_name} (needs: ${needed})")
  endif()
  dynamic_symbols(${engine} unused defined)
  list(APPEND engine_symbols ${defined})
endforeach()

set(failures "")
set(from_bionic 0)
set(glibc_only "")
set(from_engine 0)
foreach(symbol ${imports})
  if(DEFINED level_${symbol})
    set(level ${level_${symbol}})
    if(level STREQUAL "glibc")
      list(APPEND glibc_only ${symbol})
    elseif(level GREATER API_LEVEL)
      list(APPEND failures "${symbol}: first in API level ${level}, above ${API_LEVEL}")
    elseif(library_${symbol} STREQUAL "libdl" AND NOT needed MATCHES "(^|;)libdl\\.so")
      # Bionic's libc does not have it: the device's loader looks in libdl.so only if the
      # library needs it (on glibc, the stand-in's libdl.so.2).
      list(APPEND failures "${symbol}: libdl's, and the library does not need libdl.so (needs: ${needed})")
    else()
      math(EXPR from_bionic "${from_bionic} + 1")
    endif()
  elseif(symbol IN_LIST engine_symbols)
    math(EXPR from_engine "${from_engine} + 1")
  else()
    list(APPEND failures "${symbol}: not on the allowlist, nor defined by the engine's libraries")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n    " text)
  # Lines that start with a space are printed as they are, not wrapped.
  message(FATAL_ERROR
    "  ${LIBRARY}\n  imports what an API level ${API_LEVEL} device lacks:\n    ${text}")
endif()
list(LENGTH glibc_only glibc_count)
list(JOIN glibc_only " " glibc_text)
message(STATUS "imports: ${from_bionic} from bionic at API level ${API_LEVEL} or below, "
  "${from_engine} from the engine's libraries, ${glibc_count} of the glibc stand-in only "
  "(${glibc_text})")
