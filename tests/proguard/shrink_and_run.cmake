# Shrinks and obfuscates the app jar together with torvanel.jar as a release build does, keeping
# only the app's entry point, then runs the game script in a copy of the runner whose
# torvanel.jar is the shrunk one.
#
# Arguments: JAVA, PROGUARD_JAR, TORVANEL_JAR, APP_JAR, APP_CLASS, PLATFORM_JAR, LIBRARY_DIR
# (libvantrix.so, libtorvanel.so, vantrix-host.jar), RUNNER, SCRIPT, WORK (a scratch folder),
# RULES ("jar": the keep rules found inside torvanel.jar; "none": no rules), DROP (optional:
# leave out the rule lines that contain this text), EXPECT ("pass", or a text that the failing
# run must print).
cmake_policy(VERSION 3.20)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin ${WORK}/lib)
file(COPY ${RUNNER} DESTINATION ${WORK}/bin)
file(COPY ${LIBRARY_DIR}/libvantrix.so ${LIBRARY_DIR}/libtorvanel.so
          ${LIBRARY_DIR}/vantrix-host.jar DESTINATION ${WORK}/lib)

# The rules, exactly as the jar carries them.
set(include_rules "")
if(RULES STREQUAL "jar")
  file(ARCHIVE_EXTRACT INPUT ${TORVANEL_JAR} DESTINATION ${WORK}/unpacked
       PATTERNS META-INF/proguard/torvanel.pro)
  set(rules_file ${WORK}/unpacked/META-INF/proguard/torvanel.pro)
  if(NOT EXISTS ${rules_file})
    message(FATAL_ERROR "torvanel.jar has no META-INF/proguard/torvanel.pro")
  endif()
  if(DROP)
    file(STRINGS ${rules_file} lines)
    set(kept "")
    set(dropped 0)
    foreach(line IN LISTS lines)
      string(FIND "${line}" "${DROP}" at)
      if(at EQUAL -1)
        string(APPEND kept "${line}\n")
      else()
        math(EXPR dropped "${dropped} + 1")
      endif()
    endforeach()
    if(dropped EQUAL 0)
      message(FATAL_ERROR "no rule line contains ${DROP}")
    endif()
    set(rules_file ${WORK}/rules.pro)
    file(WRITE ${rules_file} "${kept}")
  endif()
  set(include_rules "-include ${rules_file}")
endif()

file(WRITE ${WORK}/shrink.pro "
-injars ${TORVANEL_JAR}
-outjars ${WORK}/lib/torvanel.jar
-injars ${APP_JAR}
-outjars ${WORK}/app.jar
-libraryjars ${PLATFORM_JAR}
-keep public class ${APP_CLASS} { public static void setup(); }
-printmapping ${WORK}/mapping.txt
${include_rules}
")
execute_process(COMMAND ${JAVA} -jar ${PROGUARD_JAR} @${WORK}/shrink.pro
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ProGuard failed (${status}):\n${output}")
endif()
# The shrink must really have renamed the plug-in's internals: every class of the parameter
# block codec that is left has a new name, and some are left (ProGuard may inline others away,
# such as ParameterBlock, whose methods only call the writer and the reader).
file(READ ${WORK}/mapping.txt mapping)
set(renamed 0)
foreach(class ParameterBlock BlockWriter BlockReader NumberText)
  if(mapping MATCHES "com\\.vantrixstudio\\.android\\.plugins\\.torvanel\\.${class} -> ([^\n]+):")
    if(CMAKE_MATCH_1 STREQUAL "com.vantrixstudio.android.plugins.torvanel.${class}")
      message(FATAL_ERROR "${class} kept its name:\n${mapping}")
    endif()
    math(EXPR renamed "${renamed} + 1")
  endif()
endforeach()
if(renamed EQUAL 0)
  message(FATAL_ERROR "no class of the parameter block codec was obfuscated:\n${mapping}")
endif()
# The jar's version, a constant that no Java code reads (javac copies its value), stays for the
# native side under the jar's rules.
string(FIND "${DROP}" "LIBRARY_VERSION" dropping_version)
if(RULES STREQUAL "jar" AND dropping_version EQUAL -1
   AND NOT mapping MATCHES "\n    java\.lang\.String LIBRARY_VERSION -> LIBRARY_VERSION\n")
  message(FATAL_ERROR "the shrunk Torvanel lacks its field LIBRARY_VERSION:\n${mapping}")
endif()

execute_process(
  COMMAND ${WORK}/bin/vantrix-run --check-jni --frames 2 --classpath ${WORK}/app.jar
          --setup ${APP_CLASS} ${SCRIPT}
  RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
message("--- standard output:\n${stdout}--- standard error:\n${stderr}--- exit status: ${status}")

set(failures "")
if(NOT status EQUAL 0)
  string(APPEND failures "exit status ${status}\n")
endif()
foreach(line "[shrunk] printed through the shrunk jar\n" "[shrunk] game.scored reached Lua\n"
             "[listener] game.fail: java.lang.IllegalStateException: no such level\n"
             "[queue] 0\n" "[shrunk] game.buy answered\n" "[shrunk] game.refuse failed as asked\n"
             "[shrunk] game.cart answered\n" "[ask] 42.0\n")
  string(FIND "${stdout}" "${line}" at)
  if(at EQUAL -1)
    string(APPEND failures "standard output lacks ${line}")
  endif()
endforeach()
if(stderr MATCHES "(^|\n)frame [0-9]+: ")
  string(APPEND failures "a frame raised an error\n")
endif()

if(EXPECT STREQUAL "pass")
  if(failures)
    message(FATAL_ERROR "the shrunk game did not run:\n${failures}")
  endif()
else()
  if(NOT failures)
    message(FATAL_ERROR "the shrunk game ran, but it should fail with \"${EXPECT}\"")
  endif()
  string(FIND "${stdout}${stderr}" "${EXPECT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the shrunk game failed, but without \"${EXPECT}\":\n${failures}")
  endif()
endif()
