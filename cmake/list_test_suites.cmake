# Writes a ctest file with one test per GoogleTest suite of an executable:
# each runs the cases of its suite in one process.
#
#   cmake -DTEST_EXECUTABLE=<exe> -DTEST_LABELS=<a,b> -DTEST_WORKING_DIRECTORY=<dir>
#         [-DTEST_PREFIX=<name prefix>] [-DTEST_LAUNCHER=<program that runs each>]
#         [-DTEST_TIMEOUT=<seconds>] -DOUTPUT=<file> -P list_test_suites.cmake
#
# The suites come from the executable's own listing, so that every kind of
# test (fixtures, parameters, types) is found the way GoogleTest names it.
cmake_minimum_required(VERSION 3.25)

foreach(variable TEST_EXECUTABLE TEST_WORKING_DIRECTORY OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "list_test_suites.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# A suite line is the suite's name and a dot, then perhaps a comment naming
# its type parameter; the cases beneath it are indented.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" labels "${TEST_LABELS}")
set(content "")
set(suites 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    set(name "${TEST_PREFIX}${suite}")
    set(command "")
    if(TEST_LAUNCHER)
      set(command "[==[${TEST_LAUNCHER}]==] ")
    endif()
    string(APPEND content
           "add_test([==[${name}]==] ${command}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==]"
           " LABELS [==[${labels}]==])\n")
    if(TEST_TIMEOUT)
      string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT})\n")
    endif()
    math(EXPR suites "${suites} + 1")
  endif()
endforeach()
if(suites EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${content}")
