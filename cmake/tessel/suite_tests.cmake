# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes the CTest
# tests that run them, one test per suite, named <prefix><suite>: a suite runs whole in one
# process, so that the program starts once per suite and not once per case. A suite named in
# PER_CASE (a comma-separated list: suites whose cases need a process each) runs one case per
# process, named <prefix><suite>.<case>.
#
# -D TEST_EXECUTABLE=<program> -D TEST_PREFIX=<prefix> -D CTEST_FILE=<file written>
# -D WORKING_DIR=<folder> -D TIMEOUT=<seconds> -D LABEL=<label> [-D PER_CASE=<suite>,...]
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" PER_CASE "${PER_CASE}")

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                TIMEOUT 120
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# A name goes into the file between brackets that it cannot close.
function(quoted out text)
  set(eq "=")
  while(text MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

set(script "")
set(tests 0)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # The listing's comments (a typed or parameterised case's parameter) follow a '#'.
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST PER_CASE)
      math(EXPR tests "${tests} + 1")
      quoted(name "${TEST_PREFIX}${suite}")
      quoted(filter "--gtest_filter=${suite}.*")
      string(APPEND script "add_test(${name} \"${TEST_EXECUTABLE}\" ${filter})\n"
             "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\" "
             "TIMEOUT ${TIMEOUT} LABELS ${LABEL})\n")
    endif()
  elseif(line MATCHES "^  (.+)$" AND suite IN_LIST PER_CASE)
    set(case "${CMAKE_MATCH_1}")
    math(EXPR tests "${tests} + 1")
    quoted(name "${TEST_PREFIX}${suite}.${case}")
    quoted(filter "--gtest_filter=${suite}.${case}")
    string(APPEND script "add_test(${name} \"${TEST_EXECUTABLE}\" ${filter})\n"
           "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\" "
           "TIMEOUT ${TIMEOUT} LABELS ${LABEL})\n")
  endif()
endforeach()
if(tests EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests:\n${listing}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
