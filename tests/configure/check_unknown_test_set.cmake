# Configures the source tree with one test set misspelt among good ones and
# expects the configure to fail with a message that names the misspelt set.
#
#   cmake -DSOURCE_DIR=<source tree> -DSCRATCH_DIR=<folder to configure in>
#         -P check_unknown_test_set.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" "-DQV_TESTS=gui;e2e;instal"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 300)
file(REMOVE_RECURSE "${SCRATCH_DIR}")
if(result EQUAL 0)
  message(FATAL_ERROR "the configure with the test set \"instal\" succeeded:\n${output}${errors}")
endif()
if(NOT errors MATCHES "unknown test set \"instal\"")
  message(FATAL_ERROR "the configure failed (${result}) without naming \"instal\":\n${output}${errors}")
endif()
