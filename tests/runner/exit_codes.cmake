# vantrix-run's exit status and message for each way a run can end before the script runs, as
# its README table gives them. Arguments: RUNNER, SCRIPT (a script that runs).
cmake_policy(VERSION 3.20)

set(failures "")
# Runs the runner with the arguments (a ;-list), expects the status and a match of the regex in
# standard error (or in standard output, for the stream "stdout").
function(expect_run arguments status stream regex)
  execute_process(COMMAND ${RUNNER} ${arguments}
    RESULT_VARIABLE got OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  message("--- vantrix-run ${arguments}: exit ${got}\n${stdout}${stderr}")
  if(NOT got STREQUAL "${status}")
    string(APPEND failures "vantrix-run ${arguments}: exit status ${got}, expected ${status}\n")
  endif()
  if(NOT "${${stream}}" MATCHES "${regex}")
    string(APPEND failures "vantrix-run ${arguments}: ${stream} does not match ${regex}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

expect_run("--check-jni;--setup;no.such.Setup;${SCRIPT}" 1 stderr
  "vantrix-run: finding the setup class failed with a Java exception:\n.*NoClassDefFoundError")
expect_run("--check-jni;--setup;java.lang.Object;${SCRIPT}" 1 stderr
  "vantrix-run: finding public static void setup\\(\\) failed with a Java exception:\n.*NoSuchMethodError")
expect_run("--check-jni;${SCRIPT}.missing" 2 stderr
  "^vantrix-run: cannot read .*\\.missing\n$")
expect_run("--frames;many;${SCRIPT}" 2 stderr
  "^vantrix-run: --frames takes a whole number\nusage: vantrix-run ")
expect_run("--no-such-option;${SCRIPT}" 2 stderr "^vantrix-run: unknown option --no-such-option\n")
expect_run("" 2 stderr "^vantrix-run: no script given\nusage: vantrix-run ")
expect_run("${SCRIPT};${SCRIPT}" 2 stderr "^vantrix-run: only one script can be run\n")
expect_run("--help" 0 stdout "^usage: vantrix-run ")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
