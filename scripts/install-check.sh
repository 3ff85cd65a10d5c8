#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a plain C program against it with
# pkg-config, which proves the installed headers are C and the package files are right.
#
#   scripts/install-check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install-check.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/tests/install/hello.c" -o "$prefix/hello" \
   $(pkg-config --define-variable=prefix="$prefix" --cflags --libs kinofiles quorvel-http-transport)
libdir=$(pkg-config --define-variable=prefix="$prefix" --variable=libdir kinofiles)
LD_LIBRARY_PATH="$libdir" "$prefix/hello"

# The CMake package finds the same library.
cmake -S "$here/tests/install" -B "$prefix/cmake-build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/cmake-build/hello"
echo "install-check: C program built with pkg-config and with find_package(kinofiles)"
