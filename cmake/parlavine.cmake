# parlavine_library(name SOURCES ... LIBS ...): one static library per module.
function(parlavine_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# parlavine_test(name SOURCES ... LIBS ... [LABELS ...]): a GoogleTest binary run by ctest. Tests find
# the fixtures and the test services through the environment (scripts/test-env.sh).
function(parlavine_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    PARLAVINE_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures"
    PARLAVINE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    PARLAVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 900)
  # The real engines each keep every core they are given busy: one at a time, beside the light tests.
  if("real-weights" IN_LIST A_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK real_weights)
  endif()
  if(TARGET fixtures)
    add_dependencies(${name} fixtures)
  endif()
endfunction()
