# Shared part of the Debian cross toolchain files beside this one. The including file sets
# KINOFILES_CROSS_TRIPLE (the GNU triple, e.g. aarch64-linux-gnu), CMAKE_SYSTEM_PROCESSOR and,
# for targets the build machine cannot run itself, KINOFILES_CROSS_QEMU (the qemu-user program).
#
# The compilers are Debian's g++-<triple> packages; the target's C library, headers and C++
# runtime live in /usr/<triple>. Test programs run under qemu-user with that tree as the
# dynamic loader's root (CMAKE_CROSSCOMPILING_EMULATOR, which CTest and GoogleTest's test
# discovery put in front of every target program).
set(CMAKE_SYSTEM_NAME Linux)

# -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ builds with clang for the same target
# (it takes the triple from the *_COMPILER_TARGET settings, which GCC does not use).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${KINOFILES_CROSS_TRIPLE}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${KINOFILES_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_C_COMPILER_TARGET ${KINOFILES_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KINOFILES_CROSS_TRIPLE})
set(CMAKE_AR ${KINOFILES_CROSS_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KINOFILES_CROSS_TRIPLE}-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_STRIP ${KINOFILES_CROSS_TRIPLE}-strip CACHE FILEPATH "Strip")
set(CMAKE_READELF ${KINOFILES_CROSS_TRIPLE}-readelf CACHE FILEPATH "readelf of the target")

# Libraries, headers and packages come from the target tree only (and from the prefixes the
# build names itself, such as the GoogleTest built for the target); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KINOFILES_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(KINOFILES_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KINOFILES_CROSS_QEMU} -L /usr/${KINOFILES_CROSS_TRIPLE})
endif()
