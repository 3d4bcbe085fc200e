# torvanel_link_by_name(<target> <INTERFACE|PUBLIC|PRIVATE> <path to a shared library>)
# Links a library given by its path through its folder and file name (-L<dir> -l:<name>), so
# that the output records it in DT_NEEDED by the bare name even when the library has no SONAME
# (linked by path, the linker would record the build machine's path, and the loader of a
# device would look for that path and fail).
function(torvanel_link_by_name target scope path)
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(name ${path} NAME)
  if(name MATCHES "\\.so(\\.[0-9]+)*$")
    target_link_directories(${target} ${scope} ${dir})
    target_link_libraries(${target} ${scope} "-l:${name}")
  else()
    target_link_libraries(${target} ${scope} ${path})
  endif()
endfunction()
