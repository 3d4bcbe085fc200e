# The parameter block writer and reader: TORVANEL_MARSHAL_SOURCES, the one list of their
# sources, for the plug-in's build (src/CMakeLists.txt) and for the fuzzer's instrumented
# build of the same files (fuzz/CMakeLists.txt). The target torvanel_marshal (a static library
# of the plug-in's own objects of these files, for the unit tests and benchmarks that need
# nothing else) is defined in src/CMakeLists.txt.
file(GLOB TORVANEL_MARSHAL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
