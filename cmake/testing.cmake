# Test set-up: GoogleTest and Python 3 are looked for only when BUILD_TESTING is on; the layers and
# programs define their unit tests only then (cmake/hosttools.cmake).
#
# A unit test that calls GTEST_SKIP() shows as skipped in CTest with no help from here: CMake's
# gtest_discover_tests gives every test it registers SKIP_REGULAR_EXPRESSION "[  SKIPPED ]". The
# whole-program tests end with status 77 when they skipped a case (tests/skip_status.py), which
# tests/CMakeLists.txt declares as their SKIP_RETURN_CODE.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()
