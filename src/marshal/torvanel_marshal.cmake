# torvanel_marshal: the parameter block writer and reader alone, as a static library for the
# unit tests and benchmarks that need nothing else of the plug-in. Include this file from any
# CMakeLists.txt that links it; the target is made once.
if(NOT TARGET torvanel_marshal)
  file(GLOB TORVANEL_MARSHAL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_library(torvanel_marshal STATIC ${TORVANEL_MARSHAL_SOURCES})
  get_filename_component(TORVANEL_MARSHAL_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  target_include_directories(torvanel_marshal PUBLIC ${TORVANEL_MARSHAL_INCLUDE_DIR})
  target_compile_features(torvanel_marshal PUBLIC cxx_std_17)
  target_compile_options(torvanel_marshal PRIVATE ${TORVANEL_WARNINGS})
  target_link_libraries(torvanel_marshal PUBLIC torvanel_lua)
endif()
