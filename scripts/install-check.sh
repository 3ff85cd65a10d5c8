#!/usr/bin/env bash
# Proves that an install works wherever it lands. A scratch copy of the sources is configured
# with the default prefix and built (library, transport library, program; no tests), then
# installed into two different scratch prefixes. The copy and its build tree are removed; in
# each prefix the examples are built through pkg-config (its files find their prefix
# themselves: no --define-variable) and through find_package(kinofiles), and run, and the
# installed `kinofiles` program runs from the prefix on the corpus installed beside it. The
# first prefix is removed before the second is used, so neither leans on the other. The Java
# example is compiled against the installed jar and run with -Djava.library.path=PREFIX/lib.
#
#   scripts/install-check.sh BUILD_DIR
# BUILD_DIR lends its yyjson source (BUILD_DIR/_deps), so that nothing is fetched again.
set -euo pipefail
build=${1:?usage: install-check.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

say() { echo "install-check: $*"; }
die() { echo "install-check: $*" >&2; exit 1; }

# --- one build with the default prefix ------------------------------------------------------
src="$scratch/src"
tree="$scratch/build"
mkdir -p "$src" "$tree"
tar -C "$here" --exclude=.git --exclude='./build*' --exclude=.deps-cache -cf - . | tar -C "$src" -xf -
[ -d "$build/_deps" ] && cp -a "$build/_deps" "$tree/"
cmake -S "$src" -B "$tree" -G Ninja -DKINOFILES_BUILD_TESTS=OFF -DKINOFILES_BUILD_BENCH=OFF \
      >"$scratch/configure.log" || { cat "$scratch/configure.log"; die "configure failed"; }
prefix_seen=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$tree/CMakeCache.txt")
[ "$prefix_seen" = /usr/local ] || die "configured prefix is '$prefix_seen', not the default"
cmake --build "$tree" >"$scratch/build.log" || { cat "$scratch/build.log"; die "build failed"; }

p1="$scratch/first/prefix"
p2="$scratch/second/deeper/prefix"
for p in "$p1" "$p2"; do
  cmake --install "$tree" --prefix "$p" >/dev/null
done
# What was installed must not name the configure-time prefix, the sources or the build tree.
for p in "$p1" "$p2"; do
  if grep -rIl -e /usr/local -e "$src" -e "$tree" "$p"/lib*/pkgconfig "$p"/lib*/cmake "$p"/include \
       2>/dev/null; then
    die "the files above name /usr/local, the sources or the build tree"
  fi
done
rm -rf "$src" "$tree"
say "built with prefix /usr/local, installed into two prefixes, sources and build tree removed"

# --- each prefix on its own -----------------------------------------------------------------
check_prefix() {
  local p=$1 out="$1/check"
  mkdir -p "$out"
  local pcdir
  pcdir=$(dirname "$(find "$p" -name kinofiles.pc -print -quit)")
  [ -n "$pcdir" ] || die "no kinofiles.pc under $p"
  export PKG_CONFIG_PATH="$pcdir"
  local libdir
  libdir=$(pkg-config --variable=libdir kinofiles)
  case "$(cd "$libdir" && pwd -P)/" in
    "$(cd "$p" && pwd -P)"/*) ;;
    *) die "pkg-config gives the libdir $libdir, which is not in $p" ;;
  esac
  [ -f "$libdir/libkinofiles.so" ] || die "pkg-config points at $libdir, which holds no library"

  # pkg-config: plain C99 programs with every warning.
  for ex in offline http_host; do
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/examples/$ex.c" -o "$out/$ex" \
       $(pkg-config --cflags --libs kinofiles quorvel-http-transport)
  done
  LD_LIBRARY_PATH="$libdir" "$out/offline" "$p/share/kinofiles/corpus" >"$out/offline.txt"
  grep -q 'file(s) for tt0944947 S1E1$' "$out/offline.txt" || { cat "$out/offline.txt"; die "offline"; }
  # A movie is asked for without season and episode; its video size is width by height.
  LD_LIBRARY_PATH="$libdir" "$out/offline" "$p/share/kinofiles/corpus" tt0111161 >"$out/movie.txt"
  grep -q '1 file(s) for tt0111161$' "$out/movie.txt" && grep -q ' 1920x1040 ' "$out/movie.txt" ||
    { cat "$out/movie.txt"; die "offline: the movie"; }
  LD_LIBRARY_PATH="$libdir" "$out/http_host" >"$out/http_host.txt" ||
    { cat "$out/http_host.txt"; die "http_host failed"; }

  # find_package: the same examples through the CMake package.
  cmake -S "$here/examples" -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$p" >/dev/null
  cmake --build "$out/cmake" >/dev/null
  local found
  found=$(sed -n 's/^kinofiles_DIR:PATH=//p' "$out/cmake/CMakeCache.txt")
  case "$found" in "$p"/*) ;; *) die "find_package found kinofiles in '$found', not in $p" ;; esac
  LD_LIBRARY_PATH="$libdir" "$out/cmake/offline" "$p/share/kinofiles/corpus" >/dev/null
  LD_LIBRARY_PATH="$libdir" "$out/cmake/http_host" >/dev/null

  # The installed program, from its own place, without LD_LIBRARY_PATH and away from any tree.
  [ -x "$p/bin/kinofiles" ] || die "no $p/bin/kinofiles installed"
  [ -f "$p/share/man/man1/kinofiles.1" ] || die "no man page under $p/share/man/man1"
  (cd / && env -u LD_LIBRARY_PATH "$p/bin/kinofiles" --version) >"$out/version.txt"
  grep -q "$(pkg-config --modversion kinofiles)" "$out/version.txt" ||
    { cat "$out/version.txt"; die "kinofiles version does not print the package's version"; }
  (cd / && env -u LD_LIBRARY_PATH "$p/bin/kinofiles" files tt0944947 --season 1 --episode 1) \
    >"$out/files.txt" 2>&1 || { cat "$out/files.txt"; die "$p/bin/kinofiles files failed"; }
  grep -q 'Winter.Is.Coming' "$out/files.txt" ||
    { cat "$out/files.txt"; die "kinofiles did not answer from the installed corpus"; }
  # The Java binding from the prefix, without LD_LIBRARY_PATH: the glue finds libkinofiles.so
  # beside it through its RUNPATH ($ORIGIN).
  local jni="$libdir/libkinofiles_jni.so" jar="$p/share/java/kinofiles.jar"
  [ -f "$jni" ] || die "no $jni installed (the build found no JDK?)"
  [ -f "$jar" ] || die "no $jar installed (the build found no JDK or no JetBrains annotations?)"
  readelf -d "$jni" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || die "$jni has no RUNPATH \$ORIGIN"
  mkdir -p "$out/java"
  javac --release 11 -cp "$jar" -d "$out/java" "$here/examples/java/KinofilesExample.java"
  (cd / && env -u LD_LIBRARY_PATH java -Djava.library.path="$libdir" -cp "$jar:$out/java" \
     KinofilesExample "$p/share/kinofiles/corpus") >"$out/java.txt" 2>&1 ||
    { cat "$out/java.txt"; die "the Java example failed from $p"; }
  grep -q 'file(s) for tt0944947' "$out/java.txt" || { cat "$out/java.txt"; die "Java example"; }
  say "$p: examples built with pkg-config and find_package and run; bin/kinofiles answered;"\
      "the Java example ran from share/java and lib"
}

check_prefix "$p1"
rm -rf "$scratch/first"
check_prefix "$p2"
say "both prefixes work on their own"
