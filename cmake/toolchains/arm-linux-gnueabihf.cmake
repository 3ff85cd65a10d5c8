# 32-bit Arm, hard-float (armeabi-v7a class): Debian's g++-arm-linux-gnueabihf (ARMv7-A, Thumb-2,
# VFPv3-D16), tests under qemu-arm. `char` is unsigned, `size_t` and `long` are 32 bits, and
# `time_t` is whatever the C library gives by default (32 bits with this glibc, as on Android's
# 32-bit ABIs): the build does not ask for _TIME_BITS=64.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake ...
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KINOFILES_CROSS_TRIPLE arm-linux-gnueabihf)
set(KINOFILES_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
