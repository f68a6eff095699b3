# Warnings are errors for the project's own code; third-party headers come in as system headers.
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
  if(KELVO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports uninitialised members inside libstdc++ (std::regex, std::function) once
    # the sanitizers' instrumentation changes what it can prove; the normal build keeps the check.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# Tools the build runs (sounds, icons, pictures) are built with the sanitizers like everything
# else; what the toolkit leaves allocated at their exit must not fail the build, nor the races
# ThreadSanitizer sees inside the toolkit's own uninstrumented thread pool, which draws large
# images in parts on its threads.
set(KELVO_BUILD_TOOL_ENV ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0)

# One line adds a GoogleTest executable and registers its cases with CTest. Under CI (the
# environment variable CI set) a skipped case fails (tests/support/skip_under_ci.cpp).
#   kelvo_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [LABELS l...] [TIMEOUT s]
#                  [RESOURCE_LOCK name] [RUN_SERIAL])
# ctest runs cases side by side (scripts/test-all.sh uses ctest -j), so a case finds its own free
# port, display, sound server, directories and XDG_RUNTIME_DIR. A test that cannot names what it
# shares with RESOURCE_LOCK (no two cases holding the same name run at once), or takes
# RUN_SERIAL when it needs the whole machine to itself.
function(kelvo_add_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  kelvo_warnings(${T_NAME})
  if(KELVO_SANITIZE)
    # A sanitizer build compiles each test executable as one source: its sources share the heavy
    # headers (GoogleTest, Qt, QTest) and their instrumented inline code, which each source alone
    # compiled anew. The tests of an AddressSanitizer build took 478 s of CPU so, 889 s source by
    # source. The plain build keeps one object per source for quick rebuilds after an edit, so a
    # name two sources of one test both define at namespace scope shows only here. The generated
    # source names the test sources by absolute path: another copy of the checkout does not get
    # these objects from the compiler cache.
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kelvo_skip_under_ci GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    # gtest_discover_tests cannot hand a list on to set_tests_properties, so several labels
    # become one ("ui+threads"); ctest -L takes a regular expression and still finds each.
    string(JOIN "+" label ${T_LABELS})
    list(APPEND properties LABELS ${label})
  endif()
  if(T_RESOURCE_LOCK)
    # One name: like the labels, a list would not reach the discovered cases whole.
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY KELVO_THREAD_TESTS ${T_NAME})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Cases that take a minute or more of real time (a slow line's own time, a browser's scenario),
# named so that ctest starts them first when it runs cases side by side and the run does not end
# waiting for one of them alone. ctest orders cases by their last times once it has them; a fresh
# build directory has none, and without this it starts them in the order they were defined.
#   kelvo_long_tests(SECONDS s TESTS name... [AFTER name...])
# A name that no test has any more is passed over (the case only loses its place at the front).
# AFTER: the cases start only once those tests have ended, when both are in the run (ctest's
# DEPENDS; a test not in the run is not waited for).
function(kelvo_long_tests)
  cmake_parse_arguments(L "" "SECONDS" "TESTS;AFTER" ${ARGN})
  string(MD5 key "${L_TESTS}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/long_tests_${key}.cmake)
  set(properties "COST ${L_SECONDS}")
  if(L_AFTER)
    list(JOIN L_AFTER ";" after)
    string(APPEND properties " DEPENDS \"${after}\"")
  endif()
  # Read by ctest after the cases of the directory's GoogleTest executables are listed.
  file(WRITE ${file} "set_tests_properties(${L_TESTS} PROPERTIES ${properties})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# A libFuzzer target built from the named sources, only in a clang build with KELVO_FUZZ.
#   kelvo_add_fuzzer(NAME name SOURCES ... [INCLUDES dir...] [LIBS ...])
function(kelvo_add_fuzzer)
  if(NOT KELVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  kelvo_warnings(${F_NAME})
  target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS ${F_NAME})
endfunction()

# The targets defined in a directory and the directories below it.
function(kelvo_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kelvo_targets_under(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Targets that build just one kind of executable, so a sanitizer or fuzz build need not
# compile everything: `threads_tests` (the tests labelled threads), `fuzzers` and `benchmarks`
# (everything under bench/, which runs only in the plain build).
function(kelvo_add_group_targets)
  if(KELVO_BUILD_BENCH)
    kelvo_targets_under(${PROJECT_SOURCE_DIR}/bench benchmarks)
    add_custom_target(benchmarks DEPENDS ${benchmarks})
  endif()
  get_property(thread_tests GLOBAL PROPERTY KELVO_THREAD_TESTS)
  if(thread_tests)
    add_custom_target(threads_tests DEPENDS ${thread_tests})
  endif()
  get_property(fuzzers GLOBAL PROPERTY KELVO_FUZZERS)
  if(fuzzers)
    add_custom_target(fuzzers DEPENDS ${fuzzers})
  endif()
  # The fuzzers' names, one a line, for scripts/test-all.sh to hold its own list against.
  list(SORT fuzzers)
  list(JOIN fuzzers "\n" names)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${names}\n")
endfunction()

# Whether a target compiles against an imported library (Qt6::Widgets, GTest::gtest): linked
# itself, or through the public side of one of the project's libraries.
function(kelvo_compiles_against target library out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  kelvo_compiles_against_any("${libs}" ${library} found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(kelvo_compiles_against_any libs library out)
  set(found OFF)
  foreach(lib ${libs})
    if(lib STREQUAL library)
      set(found ON)
    elseif(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        get_target_property(public ${lib} INTERFACE_LINK_LIBRARIES)
        kelvo_compiles_against_any("${public}" ${library} found)
      endif()
    endif()
    if(found)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Precompiled headers for the targets with many sources that use Qt Widgets, with GoogleTest's and
# QTest's headers for tests. Measured per source (CPU, -O2 -g): a widgets source of the program
# 6.0 -> 3.6 s and 7.3 -> 4.2 s, a widget test 19.3 -> 12.8 s and 22.3 -> 16.1 s; the header
# itself costs 15-17 s (24-29 s with the test headers) per target and build, so it pays from
# about six sources on and is left out below KELVO_PCH_MIN_SOURCES.
set(KELVO_PCH_MIN_SOURCES 8 CACHE STRING "Qt Widgets targets with at least this many C++ sources get precompiled headers")
function(kelvo_add_precompiled_headers)
  kelvo_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS KELVO_PCH_MIN_SOURCES)
      continue()
    endif()
    kelvo_compiles_against(${target} Qt6::Widgets widgets)
    if(NOT widgets)
      continue()
    endif()
    set(headers <algorithm> <functional> <memory> <optional> <string> <vector>
      <QApplication> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QString> <QTimer> <QWidget>)
    kelvo_compiles_against(${target} GTest::gtest gtest)
    if(gtest)
      list(APPEND headers <gtest/gtest.h>)
    endif()
    kelvo_compiles_against(${target} Qt6::Test qtest)
    if(qtest)
      list(APPEND headers <QTest>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()
