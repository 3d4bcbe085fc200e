# lib/maven: a Maven repository holding the AAR, which a Gradle build takes with
#   repositories { maven { url = uri("<build>/lib/maven") } }
#   dependencies { implementation("com.vantrixstudio.android.plugins:torvanel:<version>") }
# In com/vantrixstudio/android/plugins/torvanel/<version>/: torvanel-<version>.aar, its POM
# (java/torvanel.pom.in: packaging aar, no dependencies), -sources.jar (the jar's Java sources)
# and -javadoc.jar (javadoc over them, -Xdoclint:all with warnings errors), each with its
# .md5, .sha1, .sha256 and .sha512; beside the folder, maven-metadata.xml with its checksums. Made with the AAR (cmake/Aar.cmake); the
# layout is written by cmake/maven_layout.cmake.
if(NOT TORVANEL_AAR)
  return()
endif()

set(TORVANEL_MAVEN_GROUP com.vantrixstudio.android.plugins)
set(TORVANEL_MAVEN_ARTIFACT torvanel)
set(TORVANEL_MAVEN_REPOSITORY ${CMAKE_BINARY_DIR}/lib/maven)
set(_torvanel_maven_work ${CMAKE_BINARY_DIR}/maven)
set(_torvanel_maven_pom ${_torvanel_maven_work}/torvanel.pom)
configure_file(${PROJECT_SOURCE_DIR}/java/torvanel.pom.in ${_torvanel_maven_pom} @ONLY)

# The Java sources of the jar: those of java/ and the one configuring wrote (the version).
file(GLOB_RECURSE _torvanel_maven_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/java/com/*.java)
set(_torvanel_maven_generated ${CMAKE_BINARY_DIR}/java/generated)
set(_torvanel_maven_sources_jar ${_torvanel_maven_work}/sources.jar)
set(_torvanel_maven_javadoc_jar ${_torvanel_maven_work}/javadoc.jar)
set(_torvanel_maven_javadoc ${_torvanel_maven_work}/javadoc)
set(_torvanel_maven_package com.vantrixstudio.android.plugins.torvanel)
set(_torvanel_maven_jar_sources "")
foreach(source ${_torvanel_maven_sources})
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR}/java ${source})
  list(APPEND _torvanel_maven_jar_sources -C ${PROJECT_SOURCE_DIR}/java ${source})
endforeach()

add_custom_command(OUTPUT ${_torvanel_maven_sources_jar}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_torvanel_maven_sources_jar}
  COMMAND ${Java_JAR_EXECUTABLE} cf ${_torvanel_maven_sources_jar}
          -C ${PROJECT_SOURCE_DIR} LICENSE
          ${_torvanel_maven_jar_sources} -C ${_torvanel_maven_generated} com
  DEPENDS ${_torvanel_maven_sources} ${PROJECT_SOURCE_DIR}/LICENSE torvanel_jar
  COMMENT "Making the sources jar of the Maven repository"
  VERBATIM)
add_custom_command(OUTPUT ${_torvanel_maven_javadoc_jar}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_torvanel_maven_javadoc} ${_torvanel_maven_javadoc_jar}
  COMMAND ${Java_JAVADOC_EXECUTABLE} -quiet -notimestamp --release 8 -encoding UTF-8
          -Xdoclint:all -Werror
          -doctitle "Torvanel ${PROJECT_VERSION}" -windowtitle "Torvanel ${PROJECT_VERSION}"
          -d ${_torvanel_maven_javadoc}
          -sourcepath ${PROJECT_SOURCE_DIR}/java:${_torvanel_maven_generated}
          ${_torvanel_maven_package}
  COMMAND ${Java_JAR_EXECUTABLE} cf ${_torvanel_maven_javadoc_jar} -C ${_torvanel_maven_javadoc} .
  DEPENDS ${_torvanel_maven_sources} torvanel_jar
  COMMENT "Making the Javadoc jar of the Maven repository"
  VERBATIM)

set(_torvanel_maven_stamp ${_torvanel_maven_work}/layout.stamp)
add_custom_command(OUTPUT ${_torvanel_maven_stamp}
  COMMAND ${CMAKE_COMMAND} -DREPOSITORY=${TORVANEL_MAVEN_REPOSITORY}
          -DGROUP=${TORVANEL_MAVEN_GROUP} -DARTIFACT=${TORVANEL_MAVEN_ARTIFACT}
          -DVERSION=${PROJECT_VERSION} -DAAR=${TORVANEL_AAR_FILE} -DPOM=${_torvanel_maven_pom}
          -DSOURCES_JAR=${_torvanel_maven_sources_jar} -DJAVADOC_JAR=${_torvanel_maven_javadoc_jar}
          -P ${PROJECT_SOURCE_DIR}/cmake/maven_layout.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${_torvanel_maven_stamp}
  DEPENDS ${TORVANEL_AAR_FILE} torvanel_aar ${_torvanel_maven_pom} ${_torvanel_maven_sources_jar}
          ${_torvanel_maven_javadoc_jar} ${PROJECT_SOURCE_DIR}/cmake/maven_layout.cmake
  COMMENT "Laying out the Maven repository in lib/maven"
  VERBATIM)
add_custom_target(torvanel_maven ALL DEPENDS ${_torvanel_maven_stamp})
