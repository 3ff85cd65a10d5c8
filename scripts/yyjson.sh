#!/usr/bin/env bash
# Obtains the yyjson 0.10.0 source from Debian's archive (suite trixie) with apt's own tools,
# under a private apt configuration, and checks the tarball's SHA-256 before unpacking it into
# BUILD_DIR/_deps/yyjson. apt verifies the tarball against the signed index; the mirror is the
# one this machine's apt sources name.
#
#   scripts/yyjson.sh BUILD_DIR
# KINOFILES_DEPS_CACHE names a folder that keeps the tarball between build dirs.
set -euo pipefail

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
  uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ { print $2; exit }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
          /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "deps: no Debian mirror found in the apt sources of this machine" >&2
    exit 1
  fi

  apt_dir="$build/_deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" \
    >"$apt_dir/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o APT::Sandbox::User=root)
  echo "deps: fetching the yyjson 0.10.0 source from $uri (trixie)"
  apt-get "${apt_opts[@]}" -qq update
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
