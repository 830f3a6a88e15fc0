# Test code is compiled lighter than the product it tests (-Og: a fifth less time than -O1, a third of
# -O2 -g); line tables stay for the failure reports. The tests share one precompiled header (the JSON
# library, GoogleTest and the standard headers nearly every test includes), parsed once instead of once per
# file; its owner compiles nothing else and has the tests' flags (-pthread too, which GLib's flags bring to
# some tests anyway).
set(PARLAVINE_TEST_OPTIONS -pthread -Og -g1)
add_executable(parlavine_test_pch ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_compile_options(parlavine_test_pch PRIVATE ${PARLAVINE_TEST_OPTIONS})
target_link_libraries(parlavine_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
target_precompile_headers(parlavine_test_pch PRIVATE <nlohmann/json.hpp> <algorithm> <chrono> <filesystem>
                          <functional> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>
                          <gtest/gtest.h>)

# parlavine_library(name SOURCES ... LIBS ...): one static library per module.
function(parlavine_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# parlavine_test_library(name SOURCES ... LIBS ...): helpers several tests share, compiled once like test code.
function(parlavine_test_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${PARLAVINE_TEST_OPTIONS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(${name} REUSE_FROM parlavine_test_pch)
  target_compile_definitions(${name} PRIVATE
    PARLAVINE_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures"
    PARLAVINE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

# parlavine_test(name SOURCES ... LIBS ... [LABELS ...]): a GoogleTest binary run by ctest. Tests find
# the fixtures and the test services through the environment (scripts/test-env.sh).
function(parlavine_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${PARLAVINE_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM parlavine_test_pch)
  # A test of several files compiles them as one: the shared templates are instantiated once.
  list(LENGTH A_SOURCES _count)
  if(_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    PARLAVINE_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures"
    PARLAVINE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    PARLAVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 900)
  # The real engines each keep every core they are given busy: one at a time, beside the light tests, and
  # first (a high cost), so their chain starts at once instead of after the light tests (ctest's order on a
  # first run without timings).
  if("real-weights" IN_LIST A_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK real_weights COST 1000)
  endif()
  if(TARGET fixtures)
    add_dependencies(${name} fixtures)
  endif()
endfunction()
