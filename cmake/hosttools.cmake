# How the tree declares its parts: the layers of the common library, the programs, and the tools and tests
# that use them. Every include is rooted: a layer's header is "files/binfile.h", a program's
# "hullmix/editor.h". Each part has one include directory of its own, a folder under the build tree that
# holds a link to the folder of each part it may see: itself and what it links, and nothing else. So an
# include that points up a layer, or across into a part not linked, does not compile.

# The source folder behind each root name, as the parts are declared.
function(hosttools_declare_root root path)
  set_property(GLOBAL PROPERTY HOSTTOOLS_ROOT_${root} ${path})
endfunction()

# The roots a part that links `targets` may see: theirs.
function(hosttools_roots_of out)
  set(roots "")
  foreach(target ${ARGN})
    get_property(more TARGET ${target} PROPERTY HOSTTOOLS_ROOTS)
    list(APPEND roots ${more})
  endforeach()
  list(REMOVE_DUPLICATES roots)
  set(${out} ${roots} PARENT_SCOPE)
endfunction()

# hosttools_see(TARGET ROOT...)
# Gives TARGET its include directory: links to the folders of exactly these roots.
function(hosttools_see target)
  set(dir ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(root ${ARGN})
    get_property(path GLOBAL PROPERTY HOSTTOOLS_ROOT_${root})
    file(CREATE_LINK ${path} ${dir}/${root} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# hosttools_layer(NAME DIR dir SOURCES src... [LINKS layer...] [PRIVATE_LINKS lib...] [GENERATED dir]
#                 [TESTS test.cc...])
# A static library of one layer of common/, seen by others as DIR, with its unit tests as NAME_tests, which
# see the layer, what it sees, and the test helpers. GENERATED: a folder of headers the build writes for the
# layer (frame/version.h), seen by the layer and its tests alone.
function(hosttools_layer name)
  cmake_parse_arguments(arg "" "DIR;GENERATED" "SOURCES;LINKS;PRIVATE_LINKS;TESTS" ${ARGN})
  hosttools_declare_root(${arg_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DIR})
  list(TRANSFORM arg_SOURCES PREPEND ${arg_DIR}/)
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC ${arg_LINKS} PRIVATE ${arg_PRIVATE_LINKS})
  hosttools_roots_of(roots ${arg_LINKS})
  list(APPEND roots ${arg_DIR})
  set_property(TARGET ${name} PROPERTY HOSTTOOLS_ROOTS ${roots})
  hosttools_see(${name} ${roots})
  if(arg_GENERATED)
    target_include_directories(${name} PRIVATE ${arg_GENERATED})
  endif()
  if(BUILD_TESTING AND arg_TESTS)
    list(TRANSFORM arg_TESTS PREPEND ${arg_DIR}/)
    hosttools_unit_tests(${name}_tests SOURCES ${arg_TESTS} LINKS ${name})
    if(arg_GENERATED)
      target_include_directories(${name}_tests PRIVATE ${arg_GENERATED})
    endif()
  endif()
endfunction()

# hosttools_program(NAME STEPS src... [LINKS layer...] [TESTS test.cc...])
# A program: the library of its steps (NAME_steps, seen by others as NAME), a thin main.cc, and its unit
# tests (NAME_tests).
function(hosttools_program name)
  cmake_parse_arguments(arg "" "" "STEPS;LINKS;TESTS" ${ARGN})
  hosttools_declare_root(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name}_steps STATIC ${arg_STEPS})
  target_link_libraries(${name}_steps PUBLIC ${arg_LINKS})
  hosttools_roots_of(roots ${arg_LINKS})
  list(APPEND roots ${name})
  set_property(TARGET ${name}_steps PROPERTY HOSTTOOLS_ROOTS ${roots})
  hosttools_see(${name}_steps ${roots})
  add_executable(${name} main.cc)
  target_link_libraries(${name} PRIVATE ${name}_steps)
  hosttools_see(${name} ${roots})
  if(BUILD_TESTING AND arg_TESTS)
    hosttools_unit_tests(${name}_tests SOURCES ${arg_TESTS} LINKS ${name}_steps)
  endif()
endfunction()

# hosttools_tool(NAME SOURCES src... LINKS part...)
# A program outside the shipped ones (the sample generator, a test probe, a fuzz target): it sees the
# parts it links.
function(hosttools_tool name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINKS})
  hosttools_roots_of(roots ${arg_LINKS})
  hosttools_see(${name} ${roots})
endfunction()

# hosttools_unit_tests(NAME SOURCES test.cc... LINKS part...)
# A GoogleTest executable whose tests CTest runs one by one; it sees the parts it tests and the test helpers.
function(hosttools_unit_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} hosttools_testing GTest::gtest_main)
  hosttools_roots_of(roots ${arg_LINKS})
  hosttools_see(${name} ${roots} testing)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # A test that starts itself again (under strace) starts it through the same emulator.
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "HOSTTOOLS_TEST_EMULATOR=${emulator}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
