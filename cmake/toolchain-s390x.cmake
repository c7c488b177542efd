# Cross build for 64-bit big-endian IBM Z (Debian's s390x), run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(hosttools_arch s390x)
set(hosttools_triple s390x-linux-gnu)
set(hosttools_qemu qemu-s390x)
set(hosttools_loader ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
