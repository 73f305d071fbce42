# Run by CTest (through a test include file written by orx_add_gtest): lists the cases of a
# GoogleTest program and writes CTest tests that run each suite's cases in one process.
#
# Under AddressSanitizer a test process spends about a quarter of a second starting and
# ending (the sanitizer's set-up, GoogleTest's registration, the leak scan at exit) whatever
# it runs; one process per case made that most of the run (test_dsp: 918 cases in some 400 s
# of one processor, against 60 s in one process). A suite shares its fixture and its subject,
# so its cases run together; the tsan-filtered cases of a suite that also holds others keep a
# test of their own each, labelled tsan, so that `ctest -L tsan` still names them.
#
# Variables: PROGRAM, WORKING_DIR (where the cases run), PREFIX, TSAN_FILTER (may be empty),
# LABELS, TIMEOUT (a case's), ENVIRONMENT, OUT (the CTest file written).

cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# Answers in ${out} the "Suite.case" names a program lists for a filter, in listing order.
function(orx_list_cases out program filter)
  execute_process(COMMAND "${program}" --gtest_list_tests "--gtest_filter=${filter}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}): ${errors}")
  endif()
  # A typed or value-parameterised case carries "  # GetParam() = ..." after its name, which
  # can hold any character; names themselves hold no space or semicolon.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(cases)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  +([^ ]+)$")
      list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

function(orx_suite_of out case)
  string(REGEX REPLACE "\\.[^.]*$" "" suite "${case}")
  set(${out} "${suite}" PARENT_SCOPE)
endfunction()

# A test whose every case skipped (a release-only case under a sanitizer) passes none.
function(orx_write_test name filter labels timeout)
  file(APPEND "${OUT}"
    "add_test([=[${PREFIX}${name}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([=[${PREFIX}${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " LABELS [==[${labels}]==] TIMEOUT ${timeout} ENVIRONMENT [==[${ENVIRONMENT}]==]"
    " SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.]==])\n")
endfunction()

# The rest runs when CTest reads a program's tests; cmake/CheckSuiteTests.cmake includes this
# file for the functions only.
if(NOT DEFINED OUT)
  cmake_policy(POP)
  return()
endif()

orx_list_cases(all_cases "${PROGRAM}" "*")
set(tsan_cases)
if(TSAN_FILTER)
  orx_list_cases(tsan_cases "${PROGRAM}" "${TSAN_FILTER}")
endif()

# Suites in listing order, with their cases split by the tsan filter.
set(suites)
foreach(case IN LISTS all_cases)
  orx_suite_of(suite "${case}")
  if(NOT suite IN_LIST suites)
    list(APPEND suites "${suite}")
    set("plain_${suite}")
    set("tsan_${suite}")
  endif()
  if(case IN_LIST tsan_cases)
    list(APPEND "tsan_${suite}" "${case}")
  else()
    list(APPEND "plain_${suite}" "${case}")
  endif()
endforeach()

file(WRITE "${OUT}" "")
set(tsan_labels "${LABELS};tsan")
foreach(suite IN LISTS suites)
  set(plain "${plain_${suite}}")
  set(tsan "${tsan_${suite}}")
  if(plain)
    set(labels "${LABELS}")
    set(cases ${plain})
  else()
    # The whole suite is in the tsan filter: one test, labelled tsan.
    set(labels "${tsan_labels}")
    set(cases ${tsan})
    set(tsan)
  endif()
  # A case's limit for each case, up to half an hour: a hang still fails well inside a run.
  list(LENGTH cases count)
  math(EXPR timeout "${TIMEOUT} * ${count}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  # The suite's pattern, less its tsan cases that run apart (a suite can hold hundreds of
  # cases, too long a list for one argument).
  set(filter "${suite}.*")
  if(tsan)
    list(JOIN tsan ":" apart)
    string(APPEND filter "-${apart}")
  endif()
  orx_write_test("${suite}" "${filter}" "${labels}" ${timeout})
  foreach(case IN LISTS tsan)
    orx_write_test("${case}" "${case}" "${tsan_labels}" ${TIMEOUT})
  endforeach()
endforeach()

cmake_policy(POP)
