# Configures the project with -DTORVANEL_BUILD_HOST=OFF, as the device build does, builds only
# torvanel.jar and checks that it holds the classes and the keep rules. Arguments: SOURCE_DIR,
# WORK, HOST_LIBRARY (the engine library a device build links against), JAVA_HOME.
cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK} -DTORVANEL_BUILD_HOST=OFF
          -DTORVANEL_HOST_LIBRARY=${HOST_LIBRARY} -DTORVANEL_JAVA_HOME=${JAVA_HOME}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with TORVANEL_BUILD_HOST=OFF failed:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target torvanel_jar
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building torvanel.jar with TORVANEL_BUILD_HOST=OFF failed:\n${output}")
endif()
set(jar ${WORK}/lib/torvanel.jar)
if(NOT EXISTS ${jar})
  message(FATAL_ERROR "no ${jar}")
endif()
file(ARCHIVE_EXTRACT INPUT ${jar} DESTINATION ${WORK}/unpacked)
foreach(entry com/vantrixstudio/android/plugins/torvanel/Torvanel.class
              com/vantrixstudio/android/plugins/torvanel/ParameterBlock.class
              com/vantrixstudio/android/plugins/torvanel/BlockWriter.class
              com/vantrixstudio/android/plugins/torvanel/BlockReader.class
              com/vantrixstudio/android/plugins/torvanel/NumberText.class
              com/vantrixstudio/android/plugins/torvanel/TableReader.class
              com/vantrixstudio/android/plugins/torvanel/TableWriter.class
              META-INF/proguard/torvanel.pro)
  if(NOT EXISTS ${WORK}/unpacked/${entry})
    message(FATAL_ERROR "${jar} lacks ${entry}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
