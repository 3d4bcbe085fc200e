# torvanel.aar, the Android library an app's Gradle build takes in one file: the manifest
# (java/AndroidManifest.xml.in: the package, the version and minSdkVersion, the build's platform
# level), the jar as classes.jar, the jar's keep rules as proguard.txt (R8 reads them from there
# in an AAR), the stripped plug-in as jni/<abi>/libtorvanel.so (cmake/Symbols.cmake), and the
# licence and the changelog in META-INF/. Made by a device build only (ANDROID, as the NDK's
# toolchain sets it), or when asked for with -DTORVANEL_AAR=ON: a desktop plug-in has no place
# in an app.
if(ANDROID)
  set(_torvanel_aar_default ON)
else()
  set(_torvanel_aar_default OFF)
endif()
option(TORVANEL_AAR "Make torvanel.aar (the device build's default)" ${_torvanel_aar_default})
if(NOT TORVANEL_AAR)
  return()
endif()

# The lowest API level: the NDK's platform level (-DANDROID_PLATFORM=android-21 gives 21), the
# device stand-in's, or 19.
if(ANDROID_PLATFORM_LEVEL)
  set(TORVANEL_MIN_SDK_VERSION ${ANDROID_PLATFORM_LEVEL})
elseif(TORVANEL_DEVICE_STANDIN)
  set(TORVANEL_MIN_SDK_VERSION ${TORVANEL_DEVICE_API_LEVEL})
else()
  set(TORVANEL_MIN_SDK_VERSION 19)
endif()

set(TORVANEL_AAR_FILE ${CMAKE_BINARY_DIR}/lib/torvanel.aar)
set(_torvanel_aar_stage ${CMAKE_BINARY_DIR}/aar)
set(_torvanel_aar_manifest ${CMAKE_BINARY_DIR}/aar-manifest/AndroidManifest.xml)
configure_file(${PROJECT_SOURCE_DIR}/java/AndroidManifest.xml.in ${_torvanel_aar_manifest} @ONLY)
set(_torvanel_aar_rules ${PROJECT_SOURCE_DIR}/java/META-INF/proguard/torvanel.pro)
set(_torvanel_aar_license ${PROJECT_SOURCE_DIR}/LICENSE)
set(_torvanel_aar_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(MAKE_DIRECTORY ${_torvanel_aar_stage})
set(_torvanel_aar_entries
  AndroidManifest.xml classes.jar proguard.txt jni/${TORVANEL_AAR_ABI}/libtorvanel.so
  META-INF/LICENSE META-INF/CHANGELOG.md)
add_custom_command(OUTPUT ${TORVANEL_AAR_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_torvanel_aar_stage}/jni ${_torvanel_aar_stage}/META-INF
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_torvanel_aar_stage}/jni/${TORVANEL_AAR_ABI}
          ${_torvanel_aar_stage}/META-INF
  COMMAND ${CMAKE_COMMAND} -E copy ${_torvanel_aar_manifest} ${_torvanel_aar_stage}/AndroidManifest.xml
  COMMAND ${CMAKE_COMMAND} -E copy ${TORVANEL_JAR} ${_torvanel_aar_stage}/classes.jar
  COMMAND ${CMAKE_COMMAND} -E copy ${_torvanel_aar_rules} ${_torvanel_aar_stage}/proguard.txt
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:torvanel>
          ${_torvanel_aar_stage}/jni/${TORVANEL_AAR_ABI}/libtorvanel.so
  COMMAND ${CMAKE_COMMAND} -E copy ${_torvanel_aar_license} ${_torvanel_aar_stage}/META-INF/LICENSE
  COMMAND ${CMAKE_COMMAND} -E copy ${_torvanel_aar_changelog}
          ${_torvanel_aar_stage}/META-INF/CHANGELOG.md
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TORVANEL_AAR_FILE}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${TORVANEL_AAR_FILE} --format=zip ${_torvanel_aar_entries}
  WORKING_DIRECTORY ${_torvanel_aar_stage}
  DEPENDS torvanel torvanel_jar $<TARGET_FILE:torvanel> ${TORVANEL_JAR}
          ${_torvanel_aar_manifest} ${_torvanel_aar_rules} ${_torvanel_aar_license}
          ${_torvanel_aar_changelog}
  COMMENT "Making torvanel.aar (jni/${TORVANEL_AAR_ABI})"
  VERBATIM)
add_custom_target(torvanel_aar ALL DEPENDS ${TORVANEL_AAR_FILE})
