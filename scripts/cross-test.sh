#!/usr/bin/env bash
# Builds the library, the transport and every test for another processor with Debian's cross
# compilers, runs CTest on it (under qemu-user, or natively for i686) and checks the exports,
# version node, dependencies and segment alignment of the cross-built shared objects.
#
#   scripts/cross-test.sh ARCH [BUILD_DIR]     ARCH: aarch64 | armhf | i686
#                                              (default BUILD_DIR: build-cross-ARCH)
# CROSS_CMAKE_ARGS passes further settings to the configure step; CTEST_JOBS sets the number
# of tests run at once (default: the number of processors). CROSS_SANITIZE=undefined builds
# everything with that sanitizer (the ABI check is then skipped: the runtime is a dependency).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: cross-test.sh aarch64|armhf|i686 [BUILD_DIR]}

case "$arch" in
  aarch64)
    triple=aarch64-linux-gnu
    packages="g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user"
    ;;
  armhf)
    triple=arm-linux-gnueabihf
    packages="g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user"
    ;;
  i686)
    # The tests run natively: the host's 32-bit loader, C library and C++ runtime.
    triple=i686-linux-gnu
    packages="g++-i686-linux-gnu binutils-i686-linux-gnu libc6-i386 lib32stdc++6 lib32gcc-s1"
    ;;
  *)
    echo "cross-test: unknown ARCH '$arch' (aarch64, armhf or i686)" >&2
    exit 64
    ;;
esac

# Run natively, the i686 build with UndefinedBehaviorSanitizer needs the host's 32-bit runtime.
[ "$arch" = i686 ] && [ -n "${CROSS_SANITIZE:-}" ] && packages+=" lib32ubsan1"

# The outbox builds SQLite's amalgamation in, made from Debian's source (scripts/sqlite.sh).
packages+=" tcl make patch"

build=${2:-"$here/build-cross-$arch"}
generator=${GENERATOR:-Ninja}
toolchain="$here/cmake/toolchains/$triple.cmake"

KINOFILES_EXTRA_PACKAGES="$packages ${KINOFILES_EXTRA_PACKAGES:-}" "$here/scripts/deps.sh" "$build"
build=$(cd "$build" && pwd)

# GoogleTest from Debian's source tree, built for the target with the same toolchain and
# installed into the build dir, where the configure step below finds it.
gtest_build="$build/_deps/googletest-build"
gtest_prefix="$build/_deps/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "cross-test: building GoogleTest from /usr/src/googletest for $triple"
  cmake -S /usr/src/googletest -B "$gtest_build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >"$build/_deps/googletest-configure.log" ||
    { cat "$build/_deps/googletest-configure.log"; exit 1; }
  cmake --build "$gtest_build" --target install >"$build/_deps/googletest-build.log" ||
    { cat "$build/_deps/googletest-build.log"; exit 1; }
fi

read -r -a extra_args <<<"${CROSS_CMAKE_ARGS:-}"
sanitize=${CROSS_SANITIZE:-}
if [ -n "$sanitize" ]; then
  flags="-fsanitize=$sanitize -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # Thumb code addresses are odd by design, and std::function keeps such function pointers.
  [ "$arch" = armhf ] && flags+=" -fno-sanitize=alignment"
  extra_args+=(-DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
               -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitize"
               -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitize")
fi
cmake -S "$here" -B "$build" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -DKINOFILES_BUILD_BENCH=OFF "${extra_args[@]}"
cmake --build "$build"

UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build" --output-on-failure -j "${CTEST_JOBS:-$(nproc)}"
[ -z "$sanitize" ] || exit 0

# The shipped libraries' exports, version nodes, dependencies and segment alignment, read with
# the target's readelf (the abidiff baselines under abi/ describe the x86-64 build only).
export READELF="$triple-readelf"
"$here/scripts/abi-check.sh" "$build/libkinofiles.so" --complete
"$here/scripts/abi-check-transport.sh" "$build"
"$here/scripts/abi-check.sh" "$build/quorvel-http-transport/libquorvel-http-transport.so" \
  --alignment-only
"$here/scripts/abi-check-outbox.sh" "$build"
