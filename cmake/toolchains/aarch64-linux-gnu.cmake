# 64-bit Arm (arm64-v8a class): Debian's g++-aarch64-linux-gnu, tests under qemu-aarch64.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake ...
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KINOFILES_CROSS_TRIPLE aarch64-linux-gnu)
set(KINOFILES_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
