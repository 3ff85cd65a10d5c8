#!/usr/bin/env bash
# Compares the ABI of libkinofiles.so, libquorvel-http-transport.so and libkinofiles-outbox.so with the baselines under
# abi/. abidw dumps the exported interface of each library as built (every exported function and
# every type it reaches, with sizes, offsets and signatures) and abidiff compares the dump with
# the committed one, so that a removed or added function, a changed signature or a changed
# record layout fails. A change made on purpose is recorded by refreshing the baselines.
#
#   scripts/abi-diff.sh BUILD_DIR             compare (make abi)
#   scripts/abi-diff.sh BUILD_DIR --refresh   write the baselines anew from this build
#                                             (make abi-baseline)
# Needs abigail-tools (make abi installs it) and a build with debug information (the default
# build type, RelWithDebInfo, has it).
set -euo pipefail
build=${1:?usage: abi-diff.sh BUILD_DIR [--refresh]}
mode=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)

for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "abi-diff: $tool missing (make abi installs abigail-tools)"; exit 1; }
done

# The dump, with the source directory cut from the paths of the translation units, so that the
# baseline reads the same whatever the checkout's place.
dump() {
  abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs "$1" |
    sed -e "s|path='$here/|path='|g" -e "s|path='$build/|path='build/|g"
}

libs=(libkinofiles.so quorvel-http-transport/libquorvel-http-transport.so
      outbox/libkinofiles-outbox.so)
out="$build/abi"
mkdir -p "$out"
fail=0
for lib in "${libs[@]}"; do
  so="$build/$lib"
  name=$(basename "$lib" .so)
  base="$here/abi/$name.abi"
  [ -f "$so" ] || { echo "abi-diff: $so not built"; exit 1; }
  if ! readelf -S "$so" | grep -q '\.debug_info'; then
    echo "abi-diff: $so has no debug information; configure with -g (RelWithDebInfo or Debug)"
    exit 1
  fi
  dump "$so" >"$out/$name.abi"
  if [ "$mode" = "--refresh" ]; then
    cp "$out/$name.abi" "$base"
    echo "abi-diff: wrote abi/$name.abi"
    continue
  fi
  [ -f "$base" ] || { echo "abi-diff: no baseline abi/$name.abi (make abi-baseline writes it)"; exit 1; }
  rc=0
  abidiff "$base" "$out/$name.abi" >"$out/$name.diff" 2>&1 || rc=$?
  if [ $rc -ne 0 ]; then
    cat "$out/$name.diff"
    echo "abi-diff: $name differs from abi/$name.abi (abidiff status $rc);" \
         "if the change is meant, refresh the baseline with: make abi-baseline"
    fail=1
  else
    echo "abi-diff: $name matches abi/$name.abi"
  fi
done
exit $fail
