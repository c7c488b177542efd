# Test set-up: GoogleTest and Python 3 are looked for only when BUILD_TESTING is on.
#
# A unit test that calls GTEST_SKIP() shows as skipped in CTest with no help from here: CMake's
# gtest_discover_tests gives every test it registers SKIP_REGULAR_EXPRESSION "[  SKIPPED ]". The
# whole-program tests end with status 77 when they skipped a case (tests/skip_status.py), which
# tests/CMakeLists.txt declares as their SKIP_RETURN_CODE.
include(GoogleTest)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  enable_testing()
else()
  # The programs' CMakeLists.txt define their *_tests executables whether or not testing is on; a stand-in
  # for GoogleTest's target lets them configure, and hosttools_unit_tests_only_when_testing keeps them out
  # of the build. Once each program's unit tests are defined under if(BUILD_TESTING), both can go.
  add_library(GTest::gtest_main INTERFACE IMPORTED)
endif()

# Keeps the *_tests targets of the given directories out of the default build when BUILD_TESTING is off.
function(hosttools_unit_tests_only_when_testing)
  if(BUILD_TESTING)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      if(target MATCHES "_tests$")
        set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
      endif()
    endforeach()
  endforeach()
endfunction()
