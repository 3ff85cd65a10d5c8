#!/usr/bin/env bash
# Obtains the source of SQLite 3.40.1 as Debian bookworm packages it (3.40.1-2+deb12u2) with
# apt's own tools, under a private apt configuration, checks the SHA-256 of both tarballs,
# applies Debian's patches to SQLite's own code (the security fixes among them; the patches of
# Debian's build files are left out), and makes the amalgamation (sqlite3.c, sqlite3.h) in
# BUILD_DIR/_deps/sqlite/amalgamation. The outbox builds it in for the cross targets and
# Android, where no system libsqlite3 can be linked.
#
#   scripts/sqlite.sh BUILD_DIR
# Debian's tarball is SQLite's full source tree, not the amalgamation: making it runs SQLite's
# configure and `make sqlite3.c` with the build machine's C compiler, make and tclsh (Debian
# package tcl). KINOFILES_DEPS_CACHE names a folder that keeps the tarballs between build dirs.
set -euo pipefail
. "$(dirname "$0")/debian-source.sh"

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: sqlite.sh BUILD_DIR}
mkdir -p "$build"
build=$(cd "$build" && pwd)

version=3.40.1-2+deb12u2
orig=sqlite3_3.40.1.orig.tar.xz
orig_sha=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
debian=sqlite3_3.40.1-2+deb12u2.debian.tar.xz
debian_sha=0843bc12e4364076477935ce313a6d0796fd899a989ff18ebb6545540e10e4ca
dest="$build/_deps/sqlite"
out="$dest/amalgamation"

if [ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ]; then
  exit 0
fi
for tool in tclsh make cc patch; do
  command -v "$tool" >/dev/null ||
    { echo "deps: making SQLite's amalgamation needs $tool (packages tcl, make, gcc, patch)" >&2; exit 1; }
done

ok() { echo "$2  $cache/$1" | sha256sum -c --status; }
cache="${KINOFILES_DEPS_CACHE:-$here/.deps-cache}"
mkdir -p "$cache" "$dest"
if ! { [ -f "$cache/$orig" ] && ok "$orig" "$orig_sha" && [ -f "$cache/$debian" ] &&
       ok "$debian" "$debian_sha"; }; then
  debian_apt "$dest/apt" bookworm "the SQLite $version source"
  (cd "$cache" && apt-get "${apt_opts[@]}" -qq source --download-only "sqlite3=$version" \
     >/dev/null 2>&1 || true)
fi
for pair in "$orig:$orig_sha" "$debian:$debian_sha"; do
  f=${pair%%:*}
  [ -f "$cache/$f" ] || { echo "deps: could not obtain $f" >&2; exit 1; }
  if ! ok "$f" "${pair#*:}"; then
    echo "deps: $f does not match its SHA-256; refusing it" >&2
    rm -f "$cache/$f"
    exit 1
  fi
done

rm -rf "$dest/src" "$dest/make"
mkdir -p "$dest/src" "$dest/make" "$out"
tar -xJf "$cache/$orig" -C "$dest/src"
tar -xJf "$cache/$debian" -C "$dest/src"
tree="$dest/src/sqlite3-3.40.1"
# Debian's patches of SQLite's code, in the order of its series.
while read -r p; do
  [ -n "$p" ] || continue
  file="$dest/src/debian/patches/$p"
  if grep -qE '^\+\+\+ [^/]+/(src|ext)/' "$file"; then
    patch -s -d "$tree" -p1 <"$file"
    echo "deps: applied Debian's $p"
  fi
done <"$dest/src/debian/patches/series"
# The amalgamation, made with the build machine's tools (CC of a cross build is not used).
(cd "$dest/make" && env -u CC -u CFLAGS "$tree/configure" --disable-tcl >configure.log 2>&1 &&
   make sqlite3.c >make.log 2>&1) ||
  { tail -20 "$dest/make"/*.log; echo "deps: making the SQLite amalgamation failed" >&2; exit 1; }
cp "$dest/make/sqlite3.c" "$dest/make/sqlite3.h" "$out/"
echo "deps: SQLite 3.40.1 ($version) amalgamation ready in $out"
