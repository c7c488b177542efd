# Cross build for 32-bit ARM with hardware floating point (Debian's armhf), run under qemu-arm:
# 32-bit long and pointers; off_t and time_t 64-bit, as Debian's armhf builds choose them.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(hosttools_arch armhf)
set(hosttools_triple arm-linux-gnueabihf)
set(hosttools_qemu qemu-arm)
set(hosttools_loader ld-linux-armhf.so.3)
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
