# The jar's API reference: javadoc with every doclint check (-Xdoclint:all) and warnings as
# errors (-Werror) over the jar's sources, those of java/ and those that configuring wrote from
# templates. Fails on any warning or error javadoc prints. First the same run over a seeded
# class with one undocumented parameter, which must fail: the check is not blind.
# Arguments: JAVADOC, SOURCE_DIR (java/), GENERATED_DIR, WORK.
cmake_policy(VERSION 3.20)

function(run_javadoc out_var result_var)
  execute_process(
    COMMAND ${JAVADOC} --release 8 -encoding UTF-8 -Xdoclint:all -Werror -quiet
            -d ${WORK}/${out_var} ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(${out_var} "${output}" PARENT_SCOPE)
  set(${result_var} "${result}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/seed/p)
file(WRITE ${WORK}/seed/p/Seed.java [=[
package p;

/** A class with one method whose parameter has no description. */
public final class Seed {
    private Seed() {
    }

    /**
     * Twice the value.
     *
     * @return twice {@code value}
     */
    public static int twice(int value) {
        return 2 * value;
    }
}
]=])
run_javadoc(seeded seeded_result ${WORK}/seed/p/Seed.java)
if(seeded_result EQUAL 0 OR NOT seeded MATCHES "warning: no @param for value")
  message(FATAL_ERROR "javadoc passed a parameter without @param (exit ${seeded_result}):\n${seeded}")
endif()

file(GLOB_RECURSE sources ${SOURCE_DIR}/*.java ${GENERATED_DIR}/*.java)
list(LENGTH sources count)
if(count LESS 5)
  message(FATAL_ERROR "found only ${count} Java sources in ${SOURCE_DIR} and ${GENERATED_DIR}")
endif()
run_javadoc(reference result ${sources})
if(NOT result EQUAL 0 OR reference MATCHES "(warning|error)")
  message(FATAL_ERROR "javadoc -Xdoclint:all -Werror over the jar's ${count} sources "
    "(exit ${result}):\n${reference}")
endif()
if(NOT EXISTS ${WORK}/reference/com/vantrixstudio/android/plugins/torvanel/Torvanel.html)
  message(FATAL_ERROR "javadoc made no page of Torvanel in ${WORK}/reference")
endif()
message(STATUS "javadoc -Xdoclint:all -Werror: no warning over the jar's ${count} sources")
