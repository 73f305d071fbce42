# Helpers that every folder uses to declare its targets.
include(CMakeParseArguments)
include(GoogleTest)

set(ORX_COMPONENT_ENTRY_POINTS
  QVACompLibInit QVACompLibRelease QVACompLibGetCount QVACompGetInfo QVACompCreate QVACompRelease)
set(ORX_CHECK_EXPORTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake")

# orx_add_static_library(NAME SOURCES ... [LINK ...] [PUBLIC_INCLUDE dir...])
# A static library built position-independent with hidden symbols, ready to be linked into
# a deliverable, each of which then carries its own copy.
function(orx_add_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PUBLIC_INCLUDE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  else()
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  endif()
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
endfunction()

# Writes a linker version script that keeps only the given symbols global.
function(orx_write_version_script path)
  set(body "{\n  global:\n")
  foreach(symbol IN LISTS ARGN)
    string(APPEND body "    ${symbol};\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  file(WRITE "${path}" "${body}")
endfunction()

# Adds a build step that fails when the library exports anything but the given symbols.
function(orx_check_exports target)
  string(REPLACE ";" "," allowed "${ARGN}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> "-DALLOWED=${allowed}"
            -P "${ORX_CHECK_EXPORTS_SCRIPT}"
    VERBATIM)
endfunction()

# add_component_library(NAME FILE_NAME file SOURCES ... [LINK ...] [EXPORTS sym...]
#                       [OUTPUT_DIRECTORY dir] [NO_FRAMEWORK])
# Builds a deliverable: a shared library loaded by name at run time, with hidden symbols,
# -Bsymbolic, a version script that exports only its entry points (the six component entry
# points unless EXPORTS names others) and its own copy of the static framework.
function(add_component_library name)
  cmake_parse_arguments(ARG "NO_FRAMEWORK" "FILE_NAME;OUTPUT_DIRECTORY" "SOURCES;LINK;EXPORTS" ${ARGN})
  if(NOT ARG_EXPORTS)
    set(ARG_EXPORTS ${ORX_COMPONENT_ENTRY_POINTS})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY "${ORX_LIBRARY_DIR}")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  if(ARG_FILE_NAME)
    string(REGEX REPLACE "\\.so$" "" base "${ARG_FILE_NAME}")
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${base}" SUFFIX ".so")
  endif()
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map")
  orx_write_version_script("${script}" ${ARG_EXPORTS})
  target_link_options(${name} PRIVATE "-Wl,--version-script=${script}" "-Wl,-Bsymbolic")
  if(ORX_SANITIZER STREQUAL "none")
    target_link_options(${name} PRIVATE "-Wl,-z,defs")
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${script}")
  if(NOT ARG_NO_FRAMEWORK)
    target_link_libraries(${name} PRIVATE orx_framework)
  endif()
  if(ARG_LINK)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
  endif()
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  orx_check_exports(${name} ${ARG_EXPORTS})
endfunction()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# orx_add_gtest(NAME SOURCES ... [LINK ...] [DEPENDS target...] [LABELS ...]
#               [TSAN_FILTER gtest-filter] [TIMEOUT seconds])
# One GoogleTest program per subsystem, every case a CTest test labelled by subsystem.
# In the ThreadSanitizer configuration only programs with a TSAN_FILTER are built, and only
# the matching cases are registered, labelled `tsan`. In the other configurations the
# matching cases carry the `tsan` label too, so `ctest -L tsan` finds them anywhere.
#
# Test programs compile their sources in batches of eight (ORX_UNITY_TESTS): every test source
# pays GoogleTest's headers and inline code, about three seconds, and a batch pays it once, which
# halves the test programs' build. The sources below keep file-local names that another source of
# their program also uses, so they compile alone; a new clash shows as a redefinition error.
option(ORX_UNITY_TESTS "compile each test program's sources in batches of eight" ON)
set(ORX_TEST_SOURCES_COMPILED_ALONE
  tests/aenc/component_stream_test.cpp
  tests/aenc/exporter_table_test.cpp
  tests/aenc/layer3_core_test.cpp
  tests/aenc/layer3_stream_test.cpp
  tests/aenc/wma_component_test.cpp
  tests/engine/playback/playback_fixture.cpp
  tests/engine/transcode/real_encode_test.cpp
  tests/engine/transcode/side_roads_test.cpp
  tests/engine/transcode/tengine_run_test.cpp
  tests/engine/transcode/threads_test.cpp
  tests/gcx-soft/il_semantics_test.cpp
  tests/mux/avi_chunks_test.cpp
  tests/mux/avi_file_test.cpp
  tests/mux/es_fixtures.cpp
  tests/mux/program_stream_test.cpp
  tests/mux/transport_stream_test.cpp
  tests/plugin/export/export_engine_test.cpp
  tests/plugin/export/export_h264_test.cpp
  tests/plugin/export/export_stream_test.cpp
  tests/venc/component/venc_vc1_test.cpp
  tests/venc/core/mpeg2_vbv_stream_test.cpp
  tests/venc/core/sequence_header_test.cpp
  tests/venc/dsp/h264_intra_test.cpp
  tests/venc/dsp/h264_transform_test.cpp
  tests/venc/dsp/mc_drivers_test.cpp
  tests/venc/dsp/mc_kernels_test.cpp
  tests/venc/dsp/me_core_test.cpp
  tests/venc/dsp/preproc_plane_test.cpp
  tests/venc/dsp/preproc_scaler_test.cpp
  tests/venc/dsp/quantisation_test.cpp
  tests/venc/mbenc/mpeg4_tables_test.cpp
  tests/venc/me/known_shift_test.cpp
  tests/venc/me/mpeg4_estimator_test.cpp
  tests/venc/me/row_driver_test.cpp)

# The sources of a program that the thread sanitizer's run needs: every source that defines no
# test (fixtures, helpers) and every test source that names a suite of the filter in a TEST,
# TEST_F, TEST_P or INSTANTIATE_TEST_SUITE_P line. The tsan run executes only the filter's cases
# (some two hundred of several thousand), so compiling the rest of the tests under the thread
# sanitizer cost most of that configuration's build. A filter entry names its suite by the
# last part of its name before the first dot ("Table/Bands.*" and "MeThreads/*" name Bands and
# MeThreads); a suite name also selects the suites it begins (PlaybackThreads selects
# PlaybackThreadsIndex).
function(orx_tsan_sources out filter)
  set(suites)
  string(REPLACE ":" ";" entries "${filter}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "\\..*$" "" entry "${entry}")
    string(REPLACE "/" ";" parts "${entry}")
    set(suite)
    foreach(part IN LISTS parts)
      string(REPLACE "*" "" part "${part}")
      if(part)
        set(suite "${part}")
      endif()
    endforeach()
    list(APPEND suites "${suite}")
  endforeach()
  list(JOIN suites "|" names)
  set(kept)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(STRINGS "${path}" test_lines REGEX "^(TEST|TEST_F|TEST_P|INSTANTIATE_TEST_SUITE_P)\\(")
    if(NOT test_lines)
      list(APPEND kept "${source}")
      continue()
    endif()
    foreach(line IN LISTS test_lines)
      if(line MATCHES "^[A-Z_]+\\( *(${names})")
        list(APPEND kept "${source}")
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Under AddressSanitizer a test process costs about a quarter of a second to start and end
# whatever it runs, so there the cases of a suite run in one process, one CTest test a suite
# (cmake/OrxSuiteTests.cmake).
if(ORX_SANITIZER STREQUAL "address")
  set(orx_suites_default ON)
else()
  set(orx_suites_default OFF)
endif()
option(ORX_TESTS_BY_SUITE "run the cases of a test suite in one process" ${orx_suites_default})

# Registers, at CTest time, one test per suite of a program (see cmake/OrxSuiteTests.cmake).
function(orx_add_suite_tests target prefix tsan_filter labels timeout environment)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(module "${CMAKE_SOURCE_DIR}/cmake/OrxSuiteTests.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${module}]==])
    set(PROGRAM [==[$<TARGET_FILE:${target}>]==])
    set(WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(PREFIX [==[${prefix}]==])
    set(TSAN_FILTER [==[${tsan_filter}]==])
    set(LABELS [==[${labels}]==])
    set(TIMEOUT ${timeout})
    set(ENVIRONMENT [==[${environment}]==])
    set(OUT [==[${tests_file}]==])
    include([==[${module}]==])
  endif()
  include([==[${tests_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

function(orx_add_gtest name)
  cmake_parse_arguments(ARG "" "TSAN_FILTER;TIMEOUT" "SOURCES;LINK;DEPENDS;LABELS" ${ARGN})
  if(ORX_SANITIZER STREQUAL "thread")
    if(NOT ARG_TSAN_FILTER)
      return()
    endif()
    orx_tsan_sources(ARG_SOURCES "${ARG_TSAN_FILTER}" ${ARG_SOURCES})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  # The test programs' own sources mostly drive library code; -Og compiles them about twice as
  # fast as the configuration's level while keeping their loops quick enough.
  if(ORX_SANITIZER STREQUAL "address")
    # Under AddressSanitizer the undefined-behaviour checks on GoogleTest's expanded macros made
    # the test sources the largest share of the whole build. The libraries under test keep both
    # sanitizers; the test sources keep the address checks, unoptimised, at about half the cost.
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined,float-cast-overflow)
  else()
    target_compile_options(${target} PRIVATE -Og)
  endif()
  # Each test source pays GoogleTest's headers and inline code once (about three seconds);
  # compiling the sources of a program in batches pays it once a batch.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ORX_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  # Sources whose file-local names clash with another source of their program compile alone.
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    file(RELATIVE_PATH path "${CMAKE_SOURCE_DIR}" "${path}")
    if(path IN_LIST ORX_TEST_SOURCES_COMPILED_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LINK} orx_test_support GTest::gtest GTest::gtest_main
                        ${CMAKE_DL_LIBS} Threads::Threads)
  # Exported so that libraries loaded by the test find the host log hook in the executable.
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  # CTest starts a process for every case, some three thousand under AddressSanitizer, where a
  # position-independent test program spent about a fifth of its start relocating itself (some
  # 400,000 relocations, each page written a fault): a fixed address leaves nothing to relocate.
  if(ORX_SANITIZER STREQUAL "address")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  # Every label reaches each test. gtest_discover_tests hands its PROPERTIES through three
  # unquoted list expansions before set_tests_properties sees them, so a plain list would keep
  # only its first label (and read the next as a property name): the separators of a label list
  # go in escaped once per expansion (seven backslashes). The test cmake.TestKeepsEveryLabel
  # holds this.
  set(separator "\\\\\\\\\\\\\\;")
  set(labels ${name} ${ARG_LABELS})
  string(REPLACE ";" "${separator}" labels "${labels}")
  set(env "ORX_REGISTRY=${CMAKE_BINARY_DIR}/test-registry-unused")
  if(ORX_SANITIZER STREQUAL "thread")
    gtest_discover_tests(${target} TEST_PREFIX "${name}." TEST_FILTER "${ARG_TSAN_FILTER}"
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "tsan${separator}${name}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
    set_property(GLOBAL APPEND PROPERTY ORX_TSAN_TARGETS ${target})
  elseif(ORX_TESTS_BY_SUITE)
    orx_add_suite_tests(${target} "${name}." "${ARG_TSAN_FILTER}" "${name};${ARG_LABELS}"
      ${ARG_TIMEOUT} "${env}")
  else()
    set(filter "*")
    if(ARG_TSAN_FILTER)
      string(REPLACE ":" ";" tsan_list "${ARG_TSAN_FILTER}")
      gtest_discover_tests(${target} TEST_PREFIX "${name}." TEST_FILTER "${ARG_TSAN_FILTER}"
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}${separator}tsan" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
      set(filter "-${ARG_TSAN_FILTER}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${name}." TEST_FILTER "${filter}"
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
  endif()
endfunction()

# orx_add_test_library(NAME [FILE_NAME f] SOURCES ... [LINK ...] [EXPORTS ...] [OUTPUT_DIRECTORY d])
# A shared library that only tests load (test components, doubles). Built like a deliverable
# but placed in the test folder, never next to the deliverables unless asked.
function(orx_add_test_library name)
  cmake_parse_arguments(ARG "NO_FRAMEWORK" "FILE_NAME;OUTPUT_DIRECTORY" "SOURCES;LINK;EXPORTS" ${ARGN})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/testlib")
  endif()
  set(pass)
  if(ARG_NO_FRAMEWORK)
    list(APPEND pass NO_FRAMEWORK)
  endif()
  if(ARG_FILE_NAME)
    list(APPEND pass FILE_NAME ${ARG_FILE_NAME})
  endif()
  if(ARG_EXPORTS)
    list(APPEND pass EXPORTS ${ARG_EXPORTS})
  endif()
  if(ARG_LINK)
    list(APPEND pass LINK ${ARG_LINK})
  endif()
  add_component_library(${name} ${pass} OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}" SOURCES ${ARG_SOURCES})
endfunction()

# Called once at the end of the top-level list file.
function(orx_finish_targets)
  get_property(tsan_targets GLOBAL PROPERTY ORX_TSAN_TARGETS)
  if(tsan_targets)
    add_custom_target(tsan_tests DEPENDS ${tsan_targets})
  else()
    add_custom_target(tsan_tests)
  endif()
endfunction()
