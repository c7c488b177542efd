# What the cross toolchains (toolchain-armhf.cmake, toolchain-s390x.cmake) share: Debian's cross compilers
# for the triple the including file names, the target's curses and GoogleTest from a folder of unpacked
# target packages (HOSTTOOLS_SYSROOT, filled by tools/cross-test), and qemu as the emulator that runs the
# target's programs: the unit tests through CMAKE_CROSSCOMPILING_EMULATOR, the whole-program tests through
# the wrappers of tests/CMakeLists.txt.
#
# The target's libraries come from unpacked packages rather than multiarch because multiarch needs one
# libc6 version for every architecture, and the registry may hold an older one for the target. The
# programs are started through the target's own dynamic loader with an explicit library path, not through
# qemu -L, which would also redirect every absolute path the program opens that exists under the prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${hosttools_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${hosttools_triple})

set(HOSTTOOLS_SYSROOT "" CACHE PATH "Folder of the target's unpacked packages (curses, GoogleTest)")
# try_compile reads this file again in a project of its own: the folder has to reach it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTTOOLS_SYSROOT)
if(NOT HOSTTOOLS_SYSROOT)
  message(FATAL_ERROR "HOSTTOOLS_SYSROOT names no folder: tools/cross-test ${hosttools_arch} fills one")
endif()

set(hosttools_cross_libc /usr/${hosttools_triple})
set(CMAKE_FIND_ROOT_PATH ${HOSTTOOLS_SYSROOT} ${hosttools_cross_libc})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(hosttools_target_libraries
    ${HOSTTOOLS_SYSROOT}/lib/${hosttools_triple} ${HOSTTOOLS_SYSROOT}/usr/lib/${hosttools_triple})
# libncurses.so is a linker script that names libncurses.so.6 and libtinfo: the linker looks for them
# along -L and -rpath-link.
foreach(dir ${hosttools_target_libraries})
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${dir} -Wl,-rpath-link,${dir}")
endforeach()

list(JOIN hosttools_target_libraries ":" hosttools_library_path)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${hosttools_qemu} ${hosttools_cross_libc}/lib/${hosttools_loader} --library-path
    "${hosttools_library_path}:${hosttools_cross_libc}/lib")
