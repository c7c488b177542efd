# Test set-up: GoogleTest and Python 3 are looked for only when BUILD_TESTING is on; the layers and
# programs define their unit tests only then (cmake/hosttools.cmake).
#
# A unit test that calls GTEST_SKIP() shows as skipped in CTest with no help from here: CMake's
# gtest_discover_tests gives every test it registers SKIP_REGULAR_EXPRESSION "[  SKIPPED ]". The
# whole-program tests end with status 77 when they skipped a case (tests/skip_status.py), which
# tests/CMakeLists.txt declares as their SKIP_RETURN_CODE.
#
# HOSTTOOLS_GTEST_SOURCE names GoogleTest's sources (Debian's googletest package: /usr/src/googletest), built
# here with the tree's compiler and library instead of the installed libraries: a build against another
# C++ library (clang with -stdlib=libc++) cannot link Debian's libgtest, which is built for libstdc++.
set(HOSTTOOLS_GTEST_SOURCE "" CACHE PATH "GoogleTest's sources, built with the tree (empty: the installed one)")
if(BUILD_TESTING AND HOSTTOOLS_GTEST_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${HOSTTOOLS_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)  # GTest::gtest_main
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  include(GoogleTest)
  enable_testing()
elseif(BUILD_TESTING)
  find_package(GTest REQUIRED)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()
