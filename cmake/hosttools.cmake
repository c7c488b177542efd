# How the tree declares its parts: the layers of the common library, and the programs. Each layer and each
# program's step library sees only its own directory and what it links, so an include that points up does
# not compile.

# hosttools_layer(NAME DIR SOURCES src... [LINKS lib...] [PRIVATE_LINKS lib...]
#                 [TESTS test.cc...] [TEST_LINKS lib...])
# A static library of one layer of common/, with its unit tests as NAME_tests.
function(hosttools_layer name)
  cmake_parse_arguments(arg "" "DIR" "SOURCES;LINKS;PRIVATE_LINKS;TESTS;TEST_LINKS" ${ARGN})
  list(TRANSFORM arg_SOURCES PREPEND ${arg_DIR}/)
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LINKS} PRIVATE ${arg_PRIVATE_LINKS})
  if(BUILD_TESTING AND arg_TESTS)
    list(TRANSFORM arg_TESTS PREPEND ${arg_DIR}/)
    hosttools_unit_tests(${name}_tests SOURCES ${arg_TESTS} LINKS ${name} ${arg_TEST_LINKS})
  endif()
endfunction()

# hosttools_program(NAME MODULE_DIR STEPS src... [LINKS lib...] [TESTS test.cc...] [TEST_LINKS lib...])
# A program: the library of its steps (NAME_steps), a thin main.cc, and its unit tests (NAME_tests).
function(hosttools_program name)
  cmake_parse_arguments(arg "" "" "STEPS;LINKS;TESTS;TEST_LINKS" ${ARGN})
  add_library(${name}_steps STATIC ${arg_STEPS})
  target_include_directories(${name}_steps PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_steps PUBLIC ${arg_LINKS})
  add_executable(${name} main.cc)
  target_link_libraries(${name} PRIVATE ${name}_steps)
  if(BUILD_TESTING AND arg_TESTS)
    hosttools_unit_tests(${name}_tests SOURCES ${arg_TESTS} LINKS ${name}_steps ${arg_TEST_LINKS})
  endif()
endfunction()

# hosttools_unit_tests(NAME SOURCES test.cc... LINKS lib...)
# A GoogleTest executable whose tests CTest runs one by one.
function(hosttools_unit_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} hosttools_testing GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
