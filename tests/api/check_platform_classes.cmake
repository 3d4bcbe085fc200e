# Fails when torvanel.jar references a platform class that is not in the list below, or one
# that needs an API level above 19, or when a class file is newer than Java 8. The references
# come from jdeps, which reads every class file of the jar: the classes named in code, field
# and method descriptors, and exception tables. Arguments: JDEPS, JAR.
cmake_policy(VERSION 3.20)
set(max_api_level 19)

# Every platform class the jar may use, with the Android API level that first has it.
set(platform_classes
  java.io.BufferedOutputStream=1
  java.io.ByteArrayOutputStream=1
  java.io.FileDescriptor=1
  java.io.FileOutputStream=1
  java.io.OutputStream=1
  java.io.PrintStream=1
  java.io.PrintWriter=1
  java.io.StringWriter=1
  java.io.UnsupportedEncodingException=1
  java.io.Writer=1
  java.lang.Boolean=1
  java.lang.CharSequence=1
  java.lang.Character=1
  java.lang.Class=1
  java.lang.ClassNotFoundException=1
  java.lang.Double=1
  java.lang.Error=1
  java.lang.Exception=1
  java.lang.IllegalAccessException=1
  java.lang.IllegalArgumentException=1
  java.lang.IllegalStateException=1
  java.lang.IndexOutOfBoundsException=1
  java.lang.InterruptedException=1
  java.lang.Integer=1
  java.lang.LinkageError=1
  java.lang.Long=1
  java.lang.Math=1
  java.lang.NoSuchMethodException=1
  java.lang.NullPointerException=1
  java.lang.Number=1
  java.lang.Object=1
  java.lang.InterruptedException=1
  java.lang.OutOfMemoryError=1
  java.lang.ReflectiveOperationException=19
  java.lang.Runnable=1
  java.lang.RuntimeException=1
  java.lang.SecurityException=1
  java.lang.StackTraceElement=1
  java.lang.String=1
  java.lang.System=1
  java.lang.UnsatisfiedLinkError=1
  java.lang.StringBuilder=1
  java.lang.Thread=1
  java.lang.Throwable=1
  java.lang.VirtualMachineError=1
  java.lang.ref.PhantomReference=1
  java.lang.ref.Reference=1
  java.lang.ref.ReferenceQueue=1
  java.lang.reflect.InvocationTargetException=1
  java.lang.reflect.Method=1
  java.nio.charset.Charset=1
  java.nio.charset.StandardCharsets=19
  java.util.ArrayList=1
  java.util.Arrays=1
  java.util.Collection=1
  java.util.Collections=1
  java.util.Comparator=1
  java.util.HashMap=1
  java.util.Iterator=1
  java.util.List=1
  java.util.Locale=1
  java.util.Map=1
  java.util.Map$Entry=1
  java.util.Set=1
  java.util.concurrent.ConcurrentHashMap=1
  java.util.concurrent.TimeUnit=1
  java.util.concurrent.TimeoutException=1
  java.util.concurrent.atomic.AtomicLong=1
)

execute_process(COMMAND ${JDEPS} -verbose:class -filter:none ${JAR}
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jdeps failed (${status}):\n${errors}")
endif()
# Lines "   FROM-CLASS -> TO-CLASS   WHERE"; the first line, "JAR -> MODULE", names no class.
string(REGEX MATCHALL "\n +[A-Za-z0-9_.$]+ -> [A-Za-z0-9_.$]+" references "${report}")
set(used "")
foreach(reference IN LISTS references)
  string(REGEX REPLACE ".* -> " "" class "${reference}")
  if(NOT class MATCHES "^com\\.vantrixstudio\\.android\\.plugins\\.torvanel\\.")
    list(APPEND used ${class})
  endif()
endforeach()
list(REMOVE_DUPLICATES used)
list(SORT used)
list(LENGTH used count)
if(count LESS 5)
  message(FATAL_ERROR "jdeps reported only ${count} platform classes; its output was:\n${report}")
endif()

set(failures "")
foreach(class IN LISTS used)
  set(level "")
  foreach(entry IN LISTS platform_classes)
    if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL class)
      set(level ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(level STREQUAL "")
    string(APPEND failures "  ${class}: not in the list of platform classes (add it with its API level)\n")
  elseif(level GREATER max_api_level)
    string(APPEND failures "  ${class}: needs API level ${level}\n")
  endif()
endforeach()

# Class file versions: Java 8 is major version 52.
file(ARCHIVE_EXTRACT INPUT ${JAR} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/jar-classes)
file(GLOB_RECURSE class_files ${CMAKE_CURRENT_BINARY_DIR}/jar-classes/*.class)
foreach(class_file IN LISTS class_files)
  file(READ ${class_file} head LIMIT 8 HEX)
  if(NOT head MATCHES "^cafebabe0000(....)$")
    string(APPEND failures "  ${class_file}: not a class file\n")
  elseif(NOT CMAKE_MATCH_1 STREQUAL "0034")
    string(APPEND failures "  ${class_file}: class file version 0x${CMAKE_MATCH_1}, not 52 (Java 8)\n")
  endif()
endforeach()

list(JOIN used "\n  " listed)
message("platform classes referenced by ${JAR}:\n  ${listed}")
if(failures)
  message(FATAL_ERROR "torvanel.jar does not fit Android API level ${max_api_level}:\n${failures}")
endif()
