#!/usr/bin/env bash
# Obtains the yyjson 0.10.0 source from Debian's archive (suite trixie) with apt's own tools,
# under a private apt configuration, and checks the tarball's SHA-256 before unpacking it into
# BUILD_DIR/_deps/yyjson. apt verifies the tarball against the signed index; the mirror is the
# one this machine's apt sources name.
#
#   scripts/yyjson.sh BUILD_DIR
# KINOFILES_DEPS_CACHE names a folder that keeps the tarball between build dirs.
set -euo pipefail
. "$(dirname "$0")/debian-source.sh"

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: yyjson.sh BUILD_DIR}
mkdir -p "$build"
build=$(cd "$build" && pwd)

sha=ae6fde69a193e10afab426ef13f113d6903446405f9db9ee98bfb572bd6c961a
tarball=yyjson_0.10.0+ds.orig.tar.xz
dest="$build/_deps/yyjson"
src="$dest/ibireme-yyjson-a963bbe"

if [ -f "$src/src/yyjson.c" ] && [ -f "$src/src/yyjson.h" ]; then
  exit 0
fi

mkdir -p "$dest"
# A tarball fetched by an earlier run (or another build dir of this checkout) is reused
# once its hash checks out.
cache="${KINOFILES_DEPS_CACHE:-$here/.deps-cache}"
mkdir -p "$cache"
if [ ! -f "$cache/$tarball" ] || ! echo "$sha  $cache/$tarball" | sha256sum -c --status; then
  rm -f "$cache/$tarball"
  debian_apt "$build/_deps/apt" trixie "the yyjson 0.10.0 source"
  # The .dsc may not be served; the tarball alone is what we need, so judge by it.
  (cd "$cache" && apt-get "${apt_opts[@]}" -qq source --download-only yyjson=0.10.0+ds-1 \
     >/dev/null 2>&1 || true)
  if [ ! -f "$cache/$tarball" ]; then
    (cd "$cache" && apt-get "${apt_opts[@]}" -qq source --download-only yyjson >/dev/null 2>&1 || true)
  fi
fi

if [ ! -f "$cache/$tarball" ]; then
  echo "deps: could not obtain $tarball" >&2
  exit 1
fi
if ! echo "$sha  $cache/$tarball" | sha256sum -c --status; then
  echo "deps: $tarball does not match its SHA-256; refusing it" >&2
  rm -f "$cache/$tarball"
  exit 1
fi
tar -xJf "$cache/$tarball" -C "$dest"
test -f "$src/src/yyjson.c"
echo "deps: yyjson 0.10.0 ready in $src"
