# 32-bit x86 (x86 class): Debian's g++-i686-linux-gnu, whose default floating point is the x87
# unit. The x86-64 kernel runs the test programs itself, with the host's 32-bit loader and C
# library (libc6-i386, lib32stdc++6), so no emulator is set: under qemu-i386 with the cross tree
# as root, a threaded test hangs.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake ...
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KINOFILES_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
