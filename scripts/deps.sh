#!/usr/bin/env bash
# Installs what the build needs: Debian packages (when run as root; otherwise prints the
# command to run), then the yyjson source (scripts/yyjson.sh).
#
#   scripts/deps.sh [BUILD_DIR]     (default: build)
# KINOFILES_EXTRA_PACKAGES adds Debian packages to the list (e.g. for the sanitizer runtime).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
mkdir -p "$build"
build=$(cd "$build" && pwd)

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev xz-utils
          ca-certificates binutils python3 libcli11-dev locales libsqlite3-dev)
[ -n "${KINOFILES_EXTRA_PACKAGES:-}" ] && read -r -a extra <<<"$KINOFILES_EXTRA_PACKAGES" \
  && packages+=("${extra[@]}")

# KINOFILES_DEPS_PROFILE=demo: only what the library and the program need (make demo), without
# the test and benchmark frameworks.
if [ "${KINOFILES_DEPS_PROFILE:-}" = demo ]; then
  kept=()
  for p in "${packages[@]}"; do
    case "$p" in libgtest-dev | libgmock-dev | libbenchmark-dev) ;; *) kept+=("$p") ;; esac
  done
  packages=("${kept[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "deps: installing ${missing[*]}"
    # Several builds may set themselves up at once: one apt run at a time.
    exec 9>/var/lock/kinofiles-deps.lock
    flock 9
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    exec 9>&-
  else
    echo "deps: missing packages; run as root:"
    echo "  apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

exec "$here/scripts/yyjson.sh" "$build"
